/*
 * What the statistics print: the periodic one-line summary with its warnings, the full dump on
 * request, and the decimal-unit texts they use. Each text goes into a buffer of the caller, so
 * one line can show several of them.
 */
#include <cinttypes>
#include <cstdio>

#include "base/log_line.h"
#include "nv/nv_flow.h"
#include "nv/nv_rt.h"
#include "stats/stats_state.h"

namespace {

#define NV_PRETTY_BYTES 32

nv_stats_snapshot g_previous;
bool g_previous_valid = false;

unsigned long ul(uint64_t v) { return static_cast<unsigned long>(v); }

uint64_t load(const uint64_t &v) { return __atomic_load_n(&v, __ATOMIC_RELAXED); }

char *scaled(char *out, size_t size, uint64_t v, const char *const units[4], bool rate_scale) {
    if (out == nullptr || size == 0) return out;
    if (v < 1000u) std::snprintf(out, size, "%lu %s", ul(v), units[0]);
    else if (v < 1000000u) std::snprintf(out, size, "%.2f %s", static_cast<double>(v) / 1e3, units[1]);
    else if (rate_scale || v < 1000000000u) std::snprintf(out, size, "%.2f %s", static_cast<double>(v) / 1e6, units[2]);
    else std::snprintf(out, size, "%.2f %s", static_cast<double>(v) / 1e9, units[3]);
    return out;
}

void log_port_warnings(const nv_stats_snapshot &now, const nv_stats_snapshot &before) {
    for (uint16_t i = 0; i < now.port_count && i < NV_STATS_PORTS; i++) {
        const nv_stats_port &p = now.ports[i];
        const nv_stats_port &q = before.ports[i];
        if (p.imissed > q.imissed)
            NV_LOG_WARNING("engine", "NIC DROP port=%u imissed_delta=%lu (total=%lu)", i, ul(p.imissed - q.imissed),
                           ul(p.imissed));
        if (p.rx_nombuf > q.rx_nombuf)
            NV_LOG_WARNING("engine", "MBUF STARVE port=%u rx_nombuf_delta=%lu (total=%lu)", i,
                           ul(p.rx_nombuf - q.rx_nombuf), ul(p.rx_nombuf));
    }
}

} /* namespace */

char *volume_pretty_print(uint64_t bytes, char *out, size_t size) {
    static const char *const units[4] = {"B", "KB", "MB", "GB"};
    return scaled(out, size, bytes, units, false);
}

char *throughput_pretty_print(uint64_t bytes_per_sec, char *out, size_t size) {
    static const char *const units[4] = {"bps", "Kbps", "Mbps", "Gbps"};
    return scaled(out, size, bytes_per_sec * 8u, units, false);
}

char *pkt_rate_pretty_print(uint64_t packets_per_sec, char *out, size_t size) {
    static const char *const units[4] = {"pps", "Kpps", "Mpps", "Mpps"};
    return scaled(out, size, packets_per_sec, units, true);
}

void nv_stats_log_periodic(uint32_t interval_sec) {
    if (interval_sec == 0) return;
    const nv_stats_snapshot now = g_stats_cache;
    if (!g_previous_valid) {
        g_previous = now;
        g_previous_valid = true;
        return;
    }
    const nv_stats_snapshot &b = g_previous;
    char rx_vol[NV_PRETTY_BYTES], rx_thru[NV_PRETTY_BYTES], rx_rate[NV_PRETTY_BYTES];
    char tx_vol[NV_PRETTY_BYTES], tx_thru[NV_PRETTY_BYTES], tx_rate[NV_PRETTY_BYTES];
    const uint64_t rx_bytes = now.rx_bytes - b.rx_bytes, tx_bytes = now.tx_bytes - b.tx_bytes;
    const uint64_t rx_pkts = now.rx_packets - b.rx_packets, tx_pkts = now.tx_packets - b.tx_packets;
    NV_LOG_INFO("engine",
                "Stats: RX vol=%s thru=%s rate=%s | TX vol=%s thru=%s rate=%s | flows=%lu new=%lu/s dropped=%lu "
                "uptime=%lus",
                volume_pretty_print(rx_bytes, rx_vol, sizeof rx_vol),
                throughput_pretty_print(rx_bytes / interval_sec, rx_thru, sizeof rx_thru),
                pkt_rate_pretty_print(rx_pkts / interval_sec, rx_rate, sizeof rx_rate),
                volume_pretty_print(tx_bytes, tx_vol, sizeof tx_vol),
                throughput_pretty_print(tx_bytes / interval_sec, tx_thru, sizeof tx_thru),
                pkt_rate_pretty_print(tx_pkts / interval_sec, tx_rate, sizeof tx_rate), ul(now.flows_active),
                ul((now.flows_created - b.flows_created) / interval_sec), ul(now.dropped_packets - b.dropped_packets),
                ul(now.uptime_seconds));
    log_port_warnings(now, b);
    if (now.mempool_total != 0 && static_cast<uint64_t>(now.mempool_avail) * 100u / now.mempool_total <= 9)
        NV_LOG_WARNING("engine", "MEMPOOL LOW: %u%% free (%u/%u mbufs available)",
                       static_cast<unsigned>(static_cast<uint64_t>(now.mempool_avail) * 100u / now.mempool_total),
                       now.mempool_avail, now.mempool_total);
    if (now.flowtable_retired_pending_depth != 0)
        NV_LOG_DEBUG("engine", "FLOW LIFETIME: retired_pending=%u high_water=%u backpressure=%lu",
                     now.flowtable_retired_pending_depth, now.flowtable_retired_pending_high_water,
                     ul(now.flowtable_alloc_backpressure_total));
    g_previous = now;
}

void nv_stats_dump_all(nv_flow_table *flow_table) {
    nv_stats_aggregate(flow_table != nullptr ? nv_flow_table_active_count(flow_table) : g_stats_cache.flows_active);
    const nv_stats_snapshot &s = g_stats_cache;
    NV_LOG_INFO("engine", "=== STATS DUMP ===");
    NV_LOG_INFO("engine", "Uptime: %lus", ul(s.uptime_seconds));
    NV_LOG_INFO("engine", "Packets: rx=%lu tx=%lu dropped=%lu blocked=%lu", ul(s.rx_packets), ul(s.tx_packets),
                ul(s.dropped_packets), ul(s.blocked_packets));
    NV_LOG_INFO("engine", "Bytes: rx=%lu tx=%lu", ul(s.rx_bytes), ul(s.tx_bytes));
    NV_LOG_INFO("engine", "Flows: active=%lu created=%lu expired=%lu identified=%lu", ul(s.flows_active),
                ul(s.flows_created), ul(s.flows_expired), ul(s.flows_identified));
    NV_LOG_INFO("engine", "Flow lifetime: retired_pending=%u high_water=%u alloc_backpressure=%lu",
                s.flowtable_retired_pending_depth, s.flowtable_retired_pending_high_water,
                ul(s.flowtable_alloc_backpressure_total));
    NV_LOG_INFO("engine",
                "TX backpressure: shortfall_packets=%lu shortfall_events=%lu deferred_enqueued=%lu "
                "deferred_drained=%lu deferred_dropped=%lu deferred_depth=%lu deferred_high_water=%lu",
                ul(s.tx_shortfall_packets), ul(s.tx_shortfall_events), ul(s.tx_deferred_enqueued),
                ul(s.tx_deferred_drained), ul(s.tx_deferred_dropped), ul(s.tx_deferred_queue_depth),
                ul(s.tx_deferred_queue_high_water));
    for (uint16_t i = 0; i < s.port_count && i < NV_STATS_PORTS; i++) {
        const nv_stats_port &p = s.ports[i];
        NV_LOG_INFO("engine", "Port %u: ipackets=%lu opackets=%lu imissed=%lu rx_nombuf=%lu ierrors=%lu oerrors=%lu", i,
                    ul(p.ipackets), ul(p.opackets), ul(p.imissed), ul(p.rx_nombuf), ul(p.ierrors), ul(p.oerrors));
    }
    if (s.mempool_total != 0)
        NV_LOG_INFO("engine", "Mempool: avail=%u in_use=%u total=%u (%u%% free)", s.mempool_avail, s.mempool_in_use,
                    s.mempool_total,
                    static_cast<unsigned>(static_cast<uint64_t>(s.mempool_avail) * 100u / s.mempool_total));
    uint32_t ids[NV_STATS_ROWS];
    const uint32_t n = nv_visible_lcore_ids(ids, NV_STATS_ROWS);
    for (uint32_t i = 0; i < n; i++) {
        if (ids[i] >= NV_STATS_ROWS) continue;
        const nv_lcore_stats &r = g_lcore_stats[ids[i]];
        const uint64_t v[10] = {load(r.rx_packets),           load(r.tx_packets),           load(r.dropped_packets),
                                load(r.tx_shortfall_packets), load(r.tx_shortfall_events),  load(r.tx_deferred_enqueued),
                                load(r.tx_deferred_drained),  load(r.tx_deferred_dropped),  load(r.tx_deferred_queue_depth),
                                load(r.tx_deferred_queue_high_water)};
        if ((v[0] | v[1] | v[2] | v[3] | v[4] | v[5] | v[7] | v[8]) == 0) continue;
        NV_LOG_INFO("engine",
                    "lcore %u: rx=%lu tx=%lu dropped=%lu tx_shortfall=%lu short_events=%lu defer_enq=%lu "
                    "defer_drain=%lu defer_drop=%lu defer_depth=%lu defer_high_water=%lu",
                    ids[i], ul(v[0]), ul(v[1]), ul(v[2]), ul(v[3]), ul(v[4]), ul(v[5]), ul(v[6]), ul(v[7]), ul(v[8]),
                    ul(v[9]));
    }
    if (nv_stats_welford_enabled()) {
        uint32_t scores[NV_WELFORD_METRICS];
        nv_stats_get_anomaly_scores(scores, NV_WELFORD_METRICS);
        for (uint32_t i = 0; i < NV_WELFORD_METRICS; i++)
            NV_LOG_INFO("engine", "Welford[%s]: n=%lu z=%u.%02u", nv_welford_metric_name(i),
                        ul(stats_welford_samples(i)), scores[i] / 100u, scores[i] % 100u);
    } else {
        NV_LOG_INFO("engine", "Welford: disabled");
    }
    if (nv_stats_forecasting_enabled()) {
        int64_t pool = 0, table = 0;
        nv_stats_get_forecasts(&pool, &table);
        if (pool > 0) NV_LOG_INFO("engine", "Forecast: mempool exhaustion in %lds", static_cast<long>(pool));
        if (table > 0) NV_LOG_INFO("engine", "Forecast: flow table full in %lds", static_cast<long>(table));
    } else {
        NV_LOG_INFO("engine", "Forecast: disabled");
    }
    NV_LOG_INFO("engine", "Process: cpu=%u.%02u%% rss=%lu vsz=%lu", s.cpu_pct_x100 / 100u, s.cpu_pct_x100 % 100u,
                ul(s.rss_bytes), ul(s.vsz_bytes));
    for (uint16_t i = 0; i < s.cpu_count && i < NV_STATS_CPUS; i++)
        NV_LOG_INFO("engine", "CPU%u: %u.%02u%%", i, s.cpu_busy_x100[i] / 100u, s.cpu_busy_x100[i] % 100u);
    NV_LOG_INFO("engine", "=== END STATS DUMP ===");
}
