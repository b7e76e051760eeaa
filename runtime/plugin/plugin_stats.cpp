/*
 * Per-plug-in result counters. Each worker owns its row and bumps its counters with a plain
 * load and store of a 64-bit atomic (no locked instruction on the packet path); readers sum
 * without a lock. Callers without a worker row of their own (ids of 64 and more) share one
 * extra row with atomic adds, so they can never lose worker 0's increments or each other's.
 */
#include "nv/nv_plugin_stats.h"

#include <cstring>

#include "nv/nv_plugin.h"
#include "nv/nv_plugin_loader.h"

namespace {

#define NV_PLUGIN_STATS_WORKERS 64
#define NV_PLUGIN_STATS_PLUGINS 127
#define NV_PLUGIN_STATS_COUNTERS 16

enum counter : uint32_t {
    packets_processed,
    classify_match,
    classify_claim,
    classify_error,
    classify_miss,
    flows_classified,
    packet_pass,
    packet_drop,
    packet_consumed,
    used_counters
};

struct alignas(64) counter_block {
    uint64_t v[NV_PLUGIN_STATS_COUNTERS];
};

struct plugin_meta {
    uint32_t registered;
    uint32_t schema;
};

/* Rows 0-63 belong to their workers; the last row is shared. */
counter_block g_plugin_stats[NV_PLUGIN_STATS_WORKERS + 1][NV_PLUGIN_STATS_PLUGINS];
plugin_meta g_plugin_stats_meta[NV_PLUGIN_STATS_PLUGINS];

bool counted_index(const nv_plugin_entry *entry, uint32_t *index) {
    if (entry == nullptr || entry->descriptor == nullptr || entry->registry_slot >= NV_PLUGIN_STATS_PLUGINS)
        return false;
    *index = entry->registry_slot;
    return true;
}

uint32_t schema_of(const nv_plugin *d) {
    if (d->classify.handle != nullptr) return NV_PLUGIN_STATS_SCHEMA_CLASSIFY;
    if (d->packet.handle != nullptr || d->non_ip.handle != nullptr) return NV_PLUGIN_STATS_SCHEMA_PACKET;
    return NV_PLUGIN_STATS_SCHEMA_NONE;
}

void bump(uint32_t worker, uint32_t index, counter c) {
    if (worker >= NV_PLUGIN_STATS_WORKERS) {
        __atomic_fetch_add(&g_plugin_stats[NV_PLUGIN_STATS_WORKERS][index].v[c], 1, __ATOMIC_RELAXED);
        return;
    }
    uint64_t &slot = g_plugin_stats[worker][index].v[c];
    __atomic_store_n(&slot, __atomic_load_n(&slot, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
}

void copy_cut(char *out, size_t size, const char *text) {
    size_t n = text != nullptr ? std::strlen(text) : 0;
    if (n >= size) n = size - 1;
    if (n != 0) std::memcpy(out, text, n);
    out[n] = '\0';
}

} /* namespace */

void nv_plugin_stats_init(void) {
    std::memset(g_plugin_stats, 0, sizeof g_plugin_stats);
    std::memset(g_plugin_stats_meta, 0, sizeof g_plugin_stats_meta);
}

int nv_plugin_stats_register(nv_plugin_entry *entry) {
    uint32_t index = 0;
    if (!counted_index(entry, &index)) return -1;
    for (auto &row : g_plugin_stats)
        for (uint64_t &v : row[index].v) __atomic_store_n(&v, 0, __ATOMIC_RELAXED);
    g_plugin_stats_meta[index].schema = schema_of(entry->descriptor);
    g_plugin_stats_meta[index].registered = 1;
    return 0;
}

void nv_plugin_stats_record_classify_result(nv_plugin_entry *entry, uint32_t worker, int result, uint32_t claimed) {
    uint32_t index = 0;
    if (!counted_index(entry, &index) || entry->descriptor->classify.handle == nullptr) return;
    bump(worker, index, packets_processed);
    switch (result) {
    case 1:
        bump(worker, index, classify_match);
        if ((claimed & 1u) != 0) bump(worker, index, flows_classified);
        break;
    case 2: bump(worker, index, classify_claim); break;
    case -1: bump(worker, index, classify_error); break;
    default: bump(worker, index, classify_miss);
    }
}

void nv_plugin_stats_record_packet_result(nv_plugin_entry *entry, uint32_t worker, int verdict) {
    uint32_t index = 0;
    if (!counted_index(entry, &index) || schema_of(entry->descriptor) != NV_PLUGIN_STATS_SCHEMA_PACKET) return;
    bump(worker, index, packets_processed);
    bump(worker, index, verdict == 1 ? packet_drop : verdict == 2 ? packet_consumed : packet_pass);
}

int nv_plugin_stats_collect_summary(const nv_plugin_entry *entry, nv_plugin_stats_summary *summary) {
    if (entry == nullptr || summary == nullptr) return -1;
    std::memset(summary, 0, sizeof *summary);
    copy_cut(summary->plugin_id, sizeof summary->plugin_id, entry->id);
    copy_cut(summary->main_stage, sizeof summary->main_stage, nv_plugin_entry_main_stage(entry));
    uint32_t index = 0;
    if (!counted_index(entry, &index)) return 0;
    const plugin_meta &meta = g_plugin_stats_meta[index];
    if (meta.registered == 0 || meta.schema == NV_PLUGIN_STATS_SCHEMA_NONE) return 0;
    summary->schema = meta.schema;
    uint64_t sums[used_counters] = {};
    for (const auto &row : g_plugin_stats)
        for (uint32_t c = 0; c < used_counters; c++) sums[c] += __atomic_load_n(&row[index].v[c], __ATOMIC_RELAXED);
    summary->packets_processed = sums[packets_processed];
    summary->classify_match = sums[classify_match];
    summary->classify_claim = sums[classify_claim];
    summary->classify_error = sums[classify_error];
    summary->classify_miss = sums[classify_miss];
    summary->flows_classified = sums[flows_classified];
    summary->packet_pass = sums[packet_pass];
    summary->packet_drop = sums[packet_drop];
    summary->packet_consumed = sums[packet_consumed];
    return 0;
}
