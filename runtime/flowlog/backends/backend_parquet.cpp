/*
 * The "parquet" back end: start and stop of a writer, and the back-end operations the flow
 * logger calls. The logger thread only adds rows to the current batch; the files are written
 * by the writer's own thread. When all three batches are busy the logger waits for one to be
 * freed (its rings absorb the wait) rather than losing records; only a lock held by another
 * writer or a failed write loses records, counted and reported with their cause.
 */
#include <sys/random.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/log_line.h"
#include "flowlog/backends/builtin_backends.h"
#include "nv/nv_errno.h"
#include "nv/nv_flowlog_json.h"
#include "nv/nv_parquet_store.h"
#include "parquet_kit.h"
#include "store/parquet_writer_internal.h"

namespace {

uint64_t system_monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

uint64_t system_wall_ms() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000ull + uint64_t(ts.tv_nsec) / 1000000ull;
}

void free_writer(nv_parquet_writer *w) {
    for (pq_batch &b : w->batches) {
        std::free(b.values);
        std::free(b.arena);
    }
    for (carquet_schema *s : w->schemas) carquet_schema_free(s);
    std::free(w->scratch_i32);
    std::free(w->scratch_i64);
    std::free(w->scratch_defs);
    std::free(w->scratch_bytes);
    std::free(w->scratch_order);
    std::free(w->scratch_column);
    std::free(w->groups);
    std::free(w->hash_slots);
    std::free(w->resources);
    if (w->lock_fd >= 0) close(w->lock_fd);
    delete w;
}

bool allocate(nv_parquet_writer *w) {
    const size_t cap = w->cfg.row_group_records;
    w->schemas[0] = nv_parquet_schema_create(nv_parquet_flow_columns, NV_PARQUET_FLOW_COLUMNS);
    w->schemas[1] = nv_parquet_schema_create(nv_parquet_usage_columns, NV_PARQUET_USAGE_COLUMNS);
    w->schemas[2] = nv_parquet_schema_create(nv_parquet_resources_columns, NV_PARQUET_RESOURCES_COLUMNS);
    if (!w->schemas[0] || !w->schemas[1] || !w->schemas[2]) return false;
    for (pq_batch &b : w->batches) {
        b.capacity = uint32_t(cap);
        b.values = static_cast<uint64_t *>(std::calloc(cap * kPqSlots, sizeof(uint64_t)));
        b.arena_size = cap * kPqArenaPerRow;
        b.arena = static_cast<char *>(std::malloc(b.arena_size));
        if (!b.values || !b.arena) return false;
    }
    w->max_arena = cap * kPqArenaPerRow;
    w->hash_size = 2;
    while (w->hash_size < 2 * cap) w->hash_size *= 2;
    w->resources_capacity = cap < kPqResourcesMax ? cap : kPqResourcesMax;
    w->scratch_i32 = static_cast<int32_t *>(std::malloc(cap * sizeof(int32_t)));
    w->scratch_i64 = static_cast<int64_t *>(std::malloc(cap * sizeof(int64_t)));
    w->scratch_defs = static_cast<int16_t *>(std::malloc(cap * sizeof(int16_t)));
    w->scratch_bytes = std::malloc(cap * sizeof(carquet_byte_array));
    w->scratch_order = static_cast<uint32_t *>(std::malloc(cap * sizeof(uint32_t)));
    w->scratch_column = static_cast<uint64_t *>(std::malloc(cap * sizeof(uint64_t)));
    w->groups = static_cast<pq_usage_group *>(std::malloc(cap * sizeof(pq_usage_group)));
    w->hash_slots = static_cast<uint32_t *>(std::malloc(w->hash_size * sizeof(uint32_t)));
    w->resources = static_cast<pq_resource_sample *>(std::malloc(w->resources_capacity * sizeof(pq_resource_sample)));
    return w->scratch_i32 && w->scratch_i64 && w->scratch_defs && w->scratch_bytes && w->scratch_order &&
           w->scratch_column && w->groups && w->hash_slots && w->resources;
}

/* Waits (mutex held) until nothing is queued and the writer thread is idle. */
void wait_idle(nv_parquet_writer *w, std::unique_lock<std::mutex> &lock) {
    w->idle_cv.wait(lock, [&] { return w->queue_count == 0 && !w->busy; });
}

int parquet_validate(const cJSON *object, char *message, size_t size) {
    nv_parquet_backend_config scratch;
    return nv_parquet_config_parse(object, &scratch, message, size) == 0 ? 0 : NV_BACKEND_ECONFIG;
}

int parquet_init(const cJSON *object, void **out) {
    nv_parquet_writer *w = nullptr;
    const int rc = nv_parquet_backend_init_with_clocks(object, nullptr, nullptr, &w);
    if (rc == 0) *out = w;
    return rc;
}

int parquet_write(const nv_flowlog_record *record, const nv_flowlog_names *names, void *state) {
    auto *w = static_cast<nv_parquet_writer *>(state);
    if (w == nullptr || record == nullptr) return NV_BACKEND_EWRITE;
    if (w->lock_held.load(std::memory_order_acquire) == 0) {
        w->dropped.fetch_add(1, std::memory_order_relaxed);
        w->refused.fetch_add(1, std::memory_order_relaxed);
        return NV_BACKEND_EWRITE;
    }
    /* Six 4 KiB renderings per record; one set per producing thread. */
    static thread_local char texts[NV_FLOWLOG_GROUP_COUNT * NV_FLOWLOG_GROUP_BYTES];
    int lengths[NV_FLOWLOG_GROUP_COUNT];
    const char *groups[NV_FLOWLOG_GROUP_COUNT];
    int32_t lengths32[NV_FLOWLOG_GROUP_COUNT];
    nv_flowlog_record_groups_json(record, texts, lengths);
    for (int i = 0; i < NV_FLOWLOG_GROUP_COUNT; i++) {
        groups[i] = texts + size_t(i) * NV_FLOWLOG_GROUP_BYTES;
        lengths32[i] = lengths[i];
    }
    return pq_add_row(w, record, names, groups, lengths32);
}

void parquet_cleanup(void *state) { nv_parquet_backend_cleanup(static_cast<nv_parquet_writer *>(state)); }

int parquet_flush(void *state) {
    auto *w = static_cast<nv_parquet_writer *>(state);
    if (w == nullptr) return NV_BACKEND_EFLUSH;
    const uint64_t now = w->monotonic_ns();
    std::lock_guard<std::mutex> lock(w->mutex);
    if (w->current == nullptr) {
        if (w->free_count > 0) w->current = w->free_stack[--w->free_count];
    } else if (w->current->rows > 0 &&
               now - w->current->first_row_ns >= uint64_t(w->cfg.flush_interval_sec) * 1000000000ull) {
        pq_hand_over_locked(w);
    }
    if (w->failed_writes != w->failed_seen_by_flush) {
        w->failed_seen_by_flush = w->failed_writes;
        return NV_BACKEND_EFLUSH;
    }
    return 0;
}

void parquet_stats(void *state, nv_backend_stats *out) {
    auto *w = static_cast<nv_parquet_writer *>(state);
    if (w == nullptr || out == nullptr) return;
    std::lock_guard<std::mutex> lock(w->mutex);
    out->records_written = w->accepted.load(std::memory_order_relaxed);
    out->write_failures = w->dropped.load(std::memory_order_relaxed);
    out->bytes_written = w->bytes_written;
    out->flushes = w->pairs_written;
    out->flush_failures = w->failed_writes;
    out->reopens = 0;
}

int parquet_last_error(void *state, int32_t *code, char *message, size_t size, bool *reopen_advised) {
    auto *w = static_cast<nv_parquet_writer *>(state);
    if (w == nullptr) return NV_BACKEND_EWRITE;
    std::lock_guard<std::mutex> lock(w->mutex);
    if (w->lock_held.load(std::memory_order_acquire) == 0) {
        if (code) *code = NV_EAGAIN; /* EWOULDBLOCK */
        if (reopen_advised) *reopen_advised = false;
        if (message && size)
            std::snprintf(message, size, "waiting for the writer lock of source '%s': %s", w->cfg.source_id,
                          w->lock_error);
        return 0;
    }
    const int rc = nv_backend_file_last_error(&w->last_failure, true, code, message, size, reopen_advised);
    if (reopen_advised) *reopen_advised = false;
    return rc;
}

void parquet_drain(void *state) {
    auto *w = static_cast<nv_parquet_writer *>(state);
    if (w == nullptr) return;
    std::unique_lock<std::mutex> lock(w->mutex);
    pq_hand_over_locked(w);
    wait_idle(w, lock);
}

} /* namespace */

extern const nv_backend_type nv_backend_type_parquet = {
    "parquet",        "Parquet flow history files (Carquet)",
    parquet_validate, parquet_init,
    parquet_write,    parquet_cleanup,
    parquet_flush,    parquet_stats,
    nullptr,          parquet_last_error,
    parquet_drain,
};

int nv_parquet_backend_init_with_clocks(const cJSON *object, nv_parquet_clock_fn monotonic_ns,
                                        nv_parquet_clock_fn wall_ms, nv_parquet_writer **out) {
    if (out == nullptr) return NV_BACKEND_FAIL;
    *out = nullptr;
    auto *w = new (std::nothrow) nv_parquet_writer();
    if (w == nullptr) return NV_BACKEND_FAIL;
    w->monotonic_ns = monotonic_ns ? monotonic_ns : system_monotonic_ns;
    w->wall_ms = wall_ms ? wall_ms : system_wall_ms;
    char message[NV_BACKEND_ERRBUF_BYTES] = {};
    if (nv_parquet_config_parse(object, &w->cfg, message, sizeof message) != 0) {
        NV_LOG_ERR("engine", "Parquet backend: %s", message);
        free_writer(w);
        return NV_BACKEND_ECONFIG;
    }
    char source[80];
    if (nv_parquet_format_source_dir(w->cfg.source_id, source, sizeof source) < 0 ||
        std::snprintf(w->source_dir, sizeof w->source_dir, "%s/%s", w->cfg.path, source) >= int(sizeof w->source_dir)) {
        NV_LOG_ERR("engine", "Parquet backend: cannot create '%s/%s': %s", w->cfg.path, source,
                   std::strerror(ENAMETOOLONG));
        free_writer(w);
        return NV_BACKEND_FAIL;
    }
    if (pq_take_writer_lock(w, true) && nv_parquet_make_dirs(w->source_dir) != 0) {
        NV_LOG_ERR("engine", "Parquet backend: cannot create '%s': %s", w->source_dir, std::strerror(errno));
        free_writer(w);
        return NV_BACKEND_FAIL;
    }
    unsigned char id[8];
    if (getentropy(id, sizeof id) != 0) {
        NV_LOG_ERR("engine", "Parquet backend: no entropy for file names");
        free_writer(w);
        return NV_BACKEND_FAIL;
    }
    for (int i = 0; i < 8; i++) std::snprintf(w->writer_id + 2 * i, 3, "%02x", id[i]);
    if (!allocate(w)) {
        NV_LOG_ERR("engine", "Parquet backend: out of memory for %u-record batches", w->cfg.row_group_records);
        free_writer(w);
        return NV_BACKEND_FAIL;
    }
    w->current = &w->batches[0];
    w->free_stack[0] = &w->batches[1];
    w->free_stack[1] = &w->batches[2];
    w->free_count = 2;
    try {
        w->thread = std::thread(pq_writer_thread, w);
    } catch (...) {
        NV_LOG_ERR("engine", "Parquet backend: cannot start the writer thread");
        free_writer(w);
        return NV_BACKEND_FAIL;
    }
    pq_registry_add(w);
    *out = w;
    return 0;
}

int nv_parquet_backend_write_rendered(nv_parquet_writer *w, const nv_flowlog_record *record,
                                      const nv_flowlog_names *names, const char *const groups[6],
                                      const int32_t lengths[6]) {
    if (w == nullptr || record == nullptr || groups == nullptr || lengths == nullptr) return NV_BACKEND_EWRITE;
    if (w->lock_held.load(std::memory_order_acquire) == 0) {
        w->dropped.fetch_add(1, std::memory_order_relaxed);
        w->refused.fetch_add(1, std::memory_order_relaxed);
        return NV_BACKEND_EWRITE;
    }
    return pq_add_row(w, record, names, groups, lengths);
}

void nv_parquet_backend_sync(nv_parquet_writer *w, uint64_t *failed_writes, uint64_t *records_lost) {
    if (w == nullptr) return;
    std::unique_lock<std::mutex> lock(w->mutex);
    wait_idle(w, lock);
    if (failed_writes) *failed_writes = w->failed_writes;
    if (records_lost) *records_lost = w->lost_in_failed;
}

void nv_parquet_backend_hold_writer(nv_parquet_writer *w, int on) {
    if (w == nullptr) return;
    std::lock_guard<std::mutex> lock(w->mutex);
    w->hold = on != 0;
    w->work_cv.notify_all();
}

void nv_parquet_backend_run_retention(nv_parquet_writer *w) {
    if (w == nullptr) return;
    std::unique_lock<std::mutex> lock(w->mutex);
    const uint64_t passes = w->retention_passes;
    w->retention_requested = true;
    w->work_cv.notify_all();
    w->idle_cv.wait(lock, [&] { return w->retention_passes != passes; });
}

void nv_parquet_backend_cleanup(nv_parquet_writer *w) {
    if (w == nullptr) return;
    pq_registry_remove(w);
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        pq_hand_over_locked(w);
        w->stop = true;
        w->hold = false;
        w->work_cv.notify_all();
    }
    if (w->thread.joinable()) w->thread.join();
    free_writer(w);
}
