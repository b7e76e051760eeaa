/*
 * One aggregation builds the whole statistics snapshot in local memory and replaces
 * g_stats_cache with one copy, so every reader on the control thread sees a consistent set.
 */
#include <cstring>
#include <ctime>

#include "base/log_line.h"
#include "flow/flow_table_internal.h"
#include "nv/nv_bringup.h"
#include "nv/nv_flow.h"
#include "nv/nv_flow_ref.h"
#include "nv/nv_flowlog.h"
#include "nv/nv_plugin_runtime.h"
#include "nv/nv_reclaim.h"
#include "nv/nv_rt.h"
#include "nv/rte_ethdev.h"
#include "nv/rte_mempool.h"
#include "stats/module_blocks.h"
#include "stats/stats_state.h"

nv_stats_snapshot g_stats_cache;

namespace {

uint64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t wall_us() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint64_t load(const uint64_t &v) { return __atomic_load_n(&v, __ATOMIC_RELAXED); }

void sum_workers(nv_stats_snapshot *s) {
    uint32_t ids[NV_STATS_ROWS];
    const uint32_t n = nv_visible_lcore_ids(ids, NV_STATS_ROWS);
    for (uint32_t i = 0; i < n; i++) {
        if (ids[i] >= NV_STATS_ROWS) continue;
        const nv_lcore_stats &row = g_lcore_stats[ids[i]];
        s->rx_packets += load(row.rx_packets);
        s->rx_bytes += load(row.rx_bytes);
        s->tx_packets += load(row.tx_packets);
        s->tx_bytes += load(row.tx_bytes);
        s->dropped_packets += load(row.dropped_packets);
        s->tx_shortfall_packets += load(row.tx_shortfall_packets);
        s->tx_shortfall_events += load(row.tx_shortfall_events);
        s->tx_deferred_enqueued += load(row.tx_deferred_enqueued);
        s->tx_deferred_drained += load(row.tx_deferred_drained);
        s->tx_deferred_dropped += load(row.tx_deferred_dropped);
        s->tx_deferred_queue_depth += load(row.tx_deferred_queue_depth);
        const uint64_t high = load(row.tx_deferred_queue_high_water);
        if (high > s->tx_deferred_queue_high_water) s->tx_deferred_queue_high_water = high;
        s->flows_created += load(row.flows_created);
        s->flows_expired += load(row.flows_expired);
        s->flows_identified += load(row.flows_identified);
        s->blocked_packets += load(row.blocked_packets);
    }
}

void read_ports(nv_stats_snapshot *s, const stats_runtime_context &ctx) {
    s->port_count = ctx.port_count;
    for (uint16_t i = 0; i < ctx.port_count; i++) {
        rte_eth_stats eth{};
        if (rte_eth_stats_get(ctx.port_ids[i], &eth) != 0) continue;
        s->ports[i] = nv_stats_port{eth.imissed, eth.rx_nombuf, eth.ierrors, eth.oerrors, eth.ipackets, eth.opackets};
    }
}

void read_flow_table(nv_stats_snapshot *s, nv_flow_table *table) {
    nv_flow_table_snapshot snap{};
    nv_flow_table_get_snapshot(table, &snap);
    s->flowtable_lookups = snap.lookups;
    s->flowtable_hits = snap.hits;
    s->flowtable_misses = snap.misses;
    s->flowtable_inserts = snap.inserts;
    s->flowtable_evictions = snap.evictions;
    s->flowtable_expirations = snap.expirations;
    s->flowtable_capacity = snap.max_entries;
    s->flowtable_retired_pending_depth = table->retired_pending.load(std::memory_order_relaxed);
    s->flowtable_retired_pending_high_water = table->retired_high_water.load(std::memory_order_relaxed);
    s->flowtable_alloc_backpressure_total = table->alloc_failures.load(std::memory_order_relaxed);
    nv_idle_resume_stats idle{};
    nv_flow_idle_resume_get_stats(table, &idle);
    s->idle_resume_pending = idle.pending;
    s->idle_resume_recorded_total = idle.recorded;
    s->idle_resume_resumed_total = idle.resumed;
    s->idle_resume_overwritten_total = idle.overwritten;
    s->idle_resume_expired_total = idle.expired;
    s->idle_resume_invalidated_total = idle.invalidated;
}

void read_flowlog(nv_stats_snapshot *s) {
    const nv_flowlog *logger = nv_flowlog_get_instance();
    if (logger == nullptr) return;
    nv_flowlog_stats st{};
    nv_flowlog_get_stats(logger, &st);
    s->flowlog_records_enqueued = st.records_enqueued;
    s->flowlog_records_dropped = st.records_dropped;
    s->flowlog_records_written = st.records_written;
    s->flowlog_write_errors = st.write_errors;
    s->flowlog_bytes_written = st.bytes_written;
    s->flowlog_named_field_snapshot_discards = st.named_field_snapshot_discards;
    s->flowlog_classifier_dictionary_misses = st.classifier_dictionary_misses;
    s->flowlog_named_field_group_truncations = st.named_field_group_truncations;
}

void read_modules(nv_stats_snapshot *s) {
    dhcp_block dhcp{};
    if (read_dhcp_block(dhcp)) s->dhcp = dhcp;
    dns_block dns{};
    if (read_dns_block(dns)) s->dns = dns;
}

void read_bringup(nv_stats_snapshot *s) {
    nv_bringup_tracker_expire(nv_rt_tsc_now());
    nv_bringup_tracker_stats st{};
    nv_bringup_tracker_get_stats(&st);
    s->bringup.inflight = st.inflight;
    s->bringup.completed_total = st.completed_total;
    for (int i = 0; i < 5; i++) s->bringup.stalls[i] = st.stalls[i];
    s->bringup.overwrites_total = st.overwrites_total;
    s->bringup.high_water = st.high_water;
}

} /* namespace */

void nv_stats_init(void) {
    std::memset(g_lcore_stats, 0, sizeof g_lcore_stats);
    const uint32_t source = g_stats_cache.input_source;
    g_stats_cache = nv_stats_snapshot{};
    if (nv_stats_input_provider() != nullptr) g_stats_cache.input_source = source;
    stats_reset_input();
    nv_bringup_tracker_reset();
    stats_reset_detectors();
    stats_reset_load();
    stats_reset_start(monotonic_ms());
    g_stats_cache.start_time_unix_us = wall_us();
    NV_LOG_INFO("engine", "Statistics subsystem initialized");
}

void nv_stats_aggregate(uint64_t flows_active) {
    nv_stats_snapshot s{};
    sum_workers(&s);
    s.unenforced_verdicts_total = nv_event_unenforced_verdicts_total();
    s.flows_active = flows_active;
    s.sampled_at_ms = monotonic_ms();
    s.uptime_seconds = (s.sampled_at_ms - stats_start_ms()) / 1000u;
    s.start_time_unix_us = g_stats_cache.start_time_unix_us;

    const stats_runtime_context ctx = stats_context();
    read_ports(&s, ctx);
    stats_read_input_totals(&s);
    nv_stats_fold_input_window(&s, s.sampled_at_ms);
    stats_update_input_health(&s);

    if (ctx.pool != nullptr) {
        s.mempool_avail = rte_mempool_avail_count(ctx.pool);
        s.mempool_in_use = rte_mempool_in_use_count(ctx.pool);
        s.mempool_total = s.mempool_avail + s.mempool_in_use;
    }
    if (ctx.flow_table != nullptr) read_flow_table(&s, ctx.flow_table);
    s.contested_frees_total = nv_plugin_runtime_contested_frees();
    s.reclaim_queue_depth = nv_reclaim_queue_depth();
    s.reclaim_dropped_total = nv_reclaim_dropped_total();
    read_flowlog(&s);
    read_modules(&s);
    read_bringup(&s);
    nv_stats_read_process_resources(&s.cpu_pct_x100, &s.rss_bytes, &s.vsz_bytes);
    stats_read_cpu_load(&s);
    g_stats_cache = s;
}

const nv_stats_snapshot *nv_stats_get(void) { return &g_stats_cache; }
