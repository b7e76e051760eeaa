/* The table's own counters and their printed block. */
#include <cinttypes>
#include <cstdio>

#include "flow/flow_table_internal.h"

using namespace nvflow;

void nv_flow_table_get_snapshot(const nv_flow_table *table, nv_flow_table_snapshot *snapshot) {
    if (table == nullptr || snapshot == nullptr) return;
    uint64_t hits = 0, misses = 0;
    for (uint32_t i = 0; i < kLookupSlots; ++i) {
        hits += table->lookup[i].hits.load(std::memory_order_relaxed);
        misses += table->lookup[i].misses.load(std::memory_order_relaxed);
    }
    snapshot->active = table->active.load(std::memory_order_relaxed);
    snapshot->max_entries = table->max_entries;
    snapshot->hits = hits;
    snapshot->misses = misses;
    snapshot->lookups = hits + misses;
    snapshot->inserts = table->inserts.load(std::memory_order_relaxed);
    snapshot->evictions = table->evictions.load(std::memory_order_relaxed);
    snapshot->expirations = table->expirations.load(std::memory_order_relaxed);
}

void nv_flow_table_stats(const nv_flow_table *table, uint64_t *lookups, uint64_t *hits, uint64_t *inserts,
                         uint64_t *evictions) {
    if (table == nullptr) return;
    nv_flow_table_snapshot snap{};
    nv_flow_table_get_snapshot(table, &snap);
    if (lookups != nullptr) *lookups = snap.lookups;
    if (hits != nullptr) *hits = snap.hits;
    if (inserts != nullptr) *inserts = snap.inserts;
    if (evictions != nullptr) *evictions = snap.evictions;
}

uint32_t nv_flow_table_active_count(const nv_flow_table *table) {
    return table == nullptr ? 0 : table->active.load(std::memory_order_relaxed);
}

void nv_flow_table_stats_display(const nv_flow_table *table) {
    nv_flow_table_snapshot snap{};
    nv_flow_table_get_snapshot(table, &snap);
    const double hit_pct = snap.lookups == 0 ? 0.0 : static_cast<double>(snap.hits) * 100.0 / snap.lookups;
    std::printf("\n");
    std::printf("=== Flow Table Statistics ===\n");
    std::printf("  Active flows:  %u / %u\n", snap.active, snap.max_entries);
    std::printf("  Lookups:       %" PRIu64 "\n", snap.lookups);
    std::printf("  Hits:          %" PRIu64 " (%.1f%%)\n", snap.hits, hit_pct);
    std::printf("  Misses:        %" PRIu64 "\n", snap.misses);
    std::printf("  Inserts:       %" PRIu64 "\n", snap.inserts);
    std::printf("  Evictions:     %" PRIu64 "\n", snap.evictions);
    std::printf("  Expirations:   %" PRIu64 "\n", snap.expirations);
    std::printf("  Retired pend:  %u (high-water %u)\n", table->retired_pending.load(std::memory_order_relaxed),
                table->retired_high_water.load(std::memory_order_relaxed));
    std::printf("  Alloc backpr.: %" PRIu64 "\n", table->alloc_failures.load(std::memory_order_relaxed));
    std::fflush(stdout);
}
