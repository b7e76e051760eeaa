/* The process-wide list of running parquet writers, for the history status route and the
 * metrics. Lock order: the registry mutex, then a writer's mutex. */
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "store/parquet_writer_internal.h"

namespace {

std::mutex g_registry_mutex;
std::vector<nv_parquet_writer *> g_writers;
std::atomic<size_t> g_writer_count{0};

void read_writer(nv_parquet_writer *w, nv_parquet_writer_entry *e) {
    std::lock_guard<std::mutex> lock(w->mutex);
    const bool held = w->lock_held.load(std::memory_order_acquire) != 0;
    e->state = held ? NV_PARQUET_RECORDING : NV_PARQUET_WAITING_FOR_LOCK;
    std::snprintf(e->source_id, sizeof e->source_id, "%s", w->cfg.source_id);
    e->records_lost = w->lost_in_failed + w->refused.load(std::memory_order_relaxed);
    std::snprintf(e->error, sizeof e->error, "%s", held ? "" : w->lock_error);
}

/* Folds a later writer of the same source into an entry. */
void merge(nv_parquet_writer_entry *into, const nv_parquet_writer_entry &later) {
    const uint64_t lost = into->records_lost + later.records_lost;
    if (into->state != NV_PARQUET_RECORDING) {
        *into = later;
    }
    into->records_lost = lost;
    if (into->state == NV_PARQUET_RECORDING) into->error[0] = '\0';
}

bool on_root(const nv_parquet_writer *w, const char *root) {
    return root == nullptr || std::strcmp(w->cfg.path, root) == 0;
}

} /* namespace */

void pq_registry_add(nv_parquet_writer *w) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    g_writers.push_back(w);
    g_writer_count.store(g_writers.size());
}

void pq_registry_remove(nv_parquet_writer *w) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    g_writers.erase(std::remove(g_writers.begin(), g_writers.end(), w), g_writers.end());
    g_writer_count.store(g_writers.size());
}

size_t nv_parquet_writers(const char *root, nv_parquet_writer_entry **out) {
    if (out == nullptr) return 0;
    *out = nullptr;
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    std::vector<nv_parquet_writer_entry> entries;
    for (nv_parquet_writer *w : g_writers) {
        if (!on_root(w, root)) continue;
        nv_parquet_writer_entry e{};
        read_writer(w, &e);
        auto same = std::find_if(entries.begin(), entries.end(), [&](const nv_parquet_writer_entry &x) {
            return std::strcmp(x.source_id, e.source_id) == 0;
        });
        if (same != entries.end())
            merge(&*same, e);
        else
            entries.push_back(e);
    }
    if (entries.empty()) return 0;
    auto *array = static_cast<nv_parquet_writer_entry *>(std::malloc(entries.size() * sizeof(nv_parquet_writer_entry)));
    if (array == nullptr) return 0;
    std::memcpy(array, entries.data(), entries.size() * sizeof *array);
    *out = array;
    return entries.size();
}

void nv_parquet_writer_info(const char *root, const char *source_id, nv_parquet_writer_entry *out) {
    if (out == nullptr) return;
    std::memset(out, 0, sizeof *out);
    if (root == nullptr || source_id == nullptr) return;
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    bool found = false;
    for (nv_parquet_writer *w : g_writers) {
        if (!on_root(w, root) || std::strcmp(w->cfg.source_id, source_id) != 0) continue;
        nv_parquet_writer_entry e{};
        read_writer(w, &e);
        if (found)
            merge(out, e);
        else
            *out = e;
        found = true;
    }
}

const char *nv_parquet_writer_state_name(uint32_t state) {
    switch (state) {
    case NV_PARQUET_RECORDING: return "recording";
    case NV_PARQUET_WAITING_FOR_LOCK: return "waiting_for_lock";
    default: return "not_running";
    }
}
