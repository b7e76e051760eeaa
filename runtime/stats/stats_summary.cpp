/*
 * Totals over the per-worker rows. The control thread aggregates; any thread may read the last
 * totals, so each one is published with a single atomic store.
 */
#include <atomic>

#include "base/log_line.h"
#include "nv/nv_stats.h"

namespace {

nv_stats_summary g_summary;

uint64_t row_sum(uint64_t nv_lcore_stats::*field) {
    uint64_t total = 0;
    for (const nv_lcore_stats &row : g_lcore_stats) total += __atomic_load_n(&(row.*field), __ATOMIC_RELAXED);
    return total;
}

uint64_t load(const uint64_t &value) { return __atomic_load_n(&value, __ATOMIC_RELAXED); }

void store(uint64_t &value, uint64_t v) { __atomic_store_n(&value, v, __ATOMIC_RELAXED); }

} /* namespace */

void nv_stats_aggregate(uint64_t active_flows) {
    store(g_summary.active_flows, active_flows);
    store(g_summary.rx_packets, row_sum(&nv_lcore_stats::rx_packets));
    store(g_summary.tx_packets, row_sum(&nv_lcore_stats::tx_packets));
    store(g_summary.dropped_packets, row_sum(&nv_lcore_stats::dropped_packets));
    store(g_summary.flows_created, row_sum(&nv_lcore_stats::flows_created));
    store(g_summary.blocked_packets, row_sum(&nv_lcore_stats::blocked_packets));
}

const nv_stats_summary *nv_stats_get(void) { return &g_summary; }

void nv_stats_log_periodic(uint32_t interval_sec) {
    NV_LOG_INFO("engine", "Stats (every %us): RX %lu pkts, TX %lu pkts, dropped %lu, blocked %lu, flows %lu active, %lu created",
                interval_sec, static_cast<unsigned long>(load(g_summary.rx_packets)),
                static_cast<unsigned long>(load(g_summary.tx_packets)),
                static_cast<unsigned long>(load(g_summary.dropped_packets)),
                static_cast<unsigned long>(load(g_summary.blocked_packets)),
                static_cast<unsigned long>(load(g_summary.active_flows)),
                static_cast<unsigned long>(load(g_summary.flows_created)));
}

void nv_stats_dump_all(nv_flow_table *flow_table) {
    (void)flow_table;
    NV_LOG_INFO("engine", "=== Statistics dump ===");
    NV_LOG_INFO("engine", "Totals: RX %lu pkts, TX %lu pkts, dropped %lu, blocked %lu, flows %lu active, %lu created",
                static_cast<unsigned long>(load(g_summary.rx_packets)),
                static_cast<unsigned long>(load(g_summary.tx_packets)),
                static_cast<unsigned long>(load(g_summary.dropped_packets)),
                static_cast<unsigned long>(load(g_summary.blocked_packets)),
                static_cast<unsigned long>(load(g_summary.active_flows)),
                static_cast<unsigned long>(load(g_summary.flows_created)));
    for (uint32_t i = 0; i < NV_STATS_ROWS; i++) {
        const nv_lcore_stats &row = g_lcore_stats[i];
        const uint64_t rx = load(row.rx_packets);
        if (rx == 0 && load(row.tx_packets) == 0) continue;
        NV_LOG_INFO("engine", "Worker %u: RX %lu pkts %lu bytes, TX %lu pkts, dropped %lu, flows %lu created", i,
                    static_cast<unsigned long>(rx), static_cast<unsigned long>(load(row.rx_bytes)),
                    static_cast<unsigned long>(load(row.tx_packets)),
                    static_cast<unsigned long>(load(row.dropped_packets)),
                    static_cast<unsigned long>(load(row.flows_created)));
    }
}
