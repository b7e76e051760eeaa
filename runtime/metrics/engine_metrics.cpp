/*
 * The engine's own metric families, in the order scrapers and the desktop application expect.
 * Every source is copied into a fixed block first, so no lock but the metrics reader is held
 * while text is formatted.
 */
#include "metrics/engine_metrics.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "metrics/engine_metrics_format.h"
#include "nv/nv_app_registry.h"
#include "nv/nv_parquet_writer.h"
#include "nv/nv_plugin_runtime.h"
#include "nv/nv_rt.h"
#include "nv/nv_state_pool.h"
#include "nv/nv_stats.h"
#include "plugin/runtime_metrics.h"
#include "stats/module_blocks.h"

namespace {

#define NV_LIFECYCLE_RECORDS 254
#define NV_SUMMARY_RECORDS 127
#define NV_POLICY_BLOCK_BYTES 6208
#define NV_POLICY_RULE_ROWS 64

const uint32_t kPhaseBounds[NV_LATENCY_BUCKETS] = {1, 2, 5, 10, 25, 50, 100, 250, 500, 1000, 2000, 5000};

struct counter_family {
    const char *name;
    const char *type;
    const char *help;
    uint64_t nv_stats_snapshot::*field;
};

void render_counters(nv_prom_writer *w, const nv_stats_snapshot &s, const counter_family *f, size_t n) {
    for (size_t i = 0; i < n; i++) {
        prom_family(w, f[i].name, f[i].type, f[i].help);
        prom_u64(w, f[i].name, s.*f[i].field);
    }
}

void family_u64(nv_prom_writer *w, const char *name, const char *type, const char *help, uint64_t v) {
    prom_family(w, name, type, help);
    prom_u64(w, name, v);
}

const counter_family kTraffic[] = {
    {"nvengine_rx_packets_total", "counter", "Total RX packets", &nv_stats_snapshot::rx_packets},
    {"nvengine_rx_bytes_total", "counter", "Total RX bytes", &nv_stats_snapshot::rx_bytes},
    {"nvengine_tx_packets_total", "counter", "Total TX packets", &nv_stats_snapshot::tx_packets},
    {"nvengine_tx_bytes_total", "counter", "Total TX bytes", &nv_stats_snapshot::tx_bytes},
    {"nvengine_dropped_packets_total", "counter", "Total dropped packets", &nv_stats_snapshot::dropped_packets},
    {"nvengine_blocked_packets_total", "counter", "Packets blocked by policy", &nv_stats_snapshot::blocked_packets},
    {"nvengine_unenforced_verdicts_total", "counter",
     "BLOCK or SHAPE verdicts on the libpcap path with no flow_verdict enforcer loaded",
     &nv_stats_snapshot::unenforced_verdicts_total},
    {"nvengine_tx_shortfall_packets_total", "counter", "packets dropped after short TX bursts",
     &nv_stats_snapshot::tx_shortfall_packets},
    {"nvengine_tx_shortfall_events_total", "counter", "TX burst events", &nv_stats_snapshot::tx_shortfall_events},
    {"nvengine_tx_deferred_enqueued_total", "counter", "Packets enqueued into deferred TX",
     &nv_stats_snapshot::tx_deferred_enqueued},
    {"nvengine_tx_deferred_drained_total", "counter", "Deferred TX packets later transmitted",
     &nv_stats_snapshot::tx_deferred_drained},
    {"nvengine_tx_deferred_dropped_total", "counter", "Deferred TX packets dropped because the queue was full",
     &nv_stats_snapshot::tx_deferred_dropped},
    {"nvengine_tx_deferred_queue_depth", "gauge", "Current deferred TX queue depth across workers",
     &nv_stats_snapshot::tx_deferred_queue_depth},
    {"nvengine_tx_deferred_queue_high_water", "gauge", "Peak deferred TX queue depth on any worker",
     &nv_stats_snapshot::tx_deferred_queue_high_water},
    {"nvengine_flows_active", "gauge", "Current active flows", &nv_stats_snapshot::flows_active},
    {"nvengine_flows_created_total", "counter", "Flows created since start", &nv_stats_snapshot::flows_created},
    {"nvengine_flows_expired_total", "counter", "Flows expired since start", &nv_stats_snapshot::flows_expired},
    {"nvengine_flows_identified_total", "counter", "Flows with identified protocol",
     &nv_stats_snapshot::flows_identified},
    {"nvengine_flowtable_lookups_total", "counter", "Flow table lookups", &nv_stats_snapshot::flowtable_lookups},
    {"nvengine_flowtable_hits_total", "counter", "Flow table lookup hits", &nv_stats_snapshot::flowtable_hits},
    {"nvengine_flowtable_misses_total", "counter", "Flow table lookup misses", &nv_stats_snapshot::flowtable_misses},
    {"nvengine_flowtable_inserts_total", "counter", "Flow table inserts", &nv_stats_snapshot::flowtable_inserts},
    {"nvengine_flowtable_evictions_total", "counter", "Flow table LRU evictions",
     &nv_stats_snapshot::flowtable_evictions},
    {"nvengine_flowtable_expirations_total", "counter", "Flow table timeout expirations",
     &nv_stats_snapshot::flowtable_expirations},
    {"nvengine_plugin_contested_frees_total", "counter", "Flow state frees contested by another thread",
     &nv_stats_snapshot::contested_frees_total},
};

const counter_family kReclaim[] = {
    {"nvengine_reclaim_queue_depth", "gauge", "Deferred reclaim queue depth", &nv_stats_snapshot::reclaim_queue_depth},
    {"nvengine_reclaim_dropped_total", "counter", "Deferred reclaim enqueue drops",
     &nv_stats_snapshot::reclaim_dropped_total},
};

const counter_family kIdleResume[] = {
    {"nvengine_flowtable_idle_resume_recorded_total", "counter", "Named TCP flows remembered at their idle timeout",
     &nv_stats_snapshot::idle_resume_recorded_total},
    {"nvengine_flowtable_idle_resume_resumed_total", "counter",
     "Flows seen mid-stream that got the app of the idle-expired flow on their 5-tuple",
     &nv_stats_snapshot::idle_resume_resumed_total},
    {"nvengine_flowtable_idle_resume_overwritten_total", "counter",
     "Records replaced by a newer one before their window ended", &nv_stats_snapshot::idle_resume_overwritten_total},
    {"nvengine_flowtable_idle_resume_expired_total", "counter",
     "Records dropped because the connection stayed quiet past the window",
     &nv_stats_snapshot::idle_resume_expired_total},
    {"nvengine_flowtable_idle_resume_invalidated_total", "counter",
     "Records dropped because the 5-tuple was seen as another flow or capture time went back",
     &nv_stats_snapshot::idle_resume_invalidated_total},
};

const counter_family kFlowlog[] = {
    {"nvengine_flowlog_enqueued_total", "counter", "Flow log records enqueued",
     &nv_stats_snapshot::flowlog_records_enqueued},
    {"nvengine_flowlog_dropped_total", "counter", "Flow log records dropped (ring full)",
     &nv_stats_snapshot::flowlog_records_dropped},
    {"nvengine_flowlog_written_total", "counter", "Flow log records written to backends",
     &nv_stats_snapshot::flowlog_records_written},
    {"nvengine_flowlog_write_errors_total", "counter", "Flow log backend write errors",
     &nv_stats_snapshot::flowlog_write_errors},
    {"nvengine_flowlog_bytes_written_total", "counter", "Flow log bytes written",
     &nv_stats_snapshot::flowlog_bytes_written},
    {"nvengine_flowlog_named_field_snapshot_discards_total", "counter",
     "Named-field snapshots discarded after seqlock retry exhaustion",
     &nv_stats_snapshot::flowlog_named_field_snapshot_discards},
    {"nvengine_flowlog_classifier_dictionary_misses_total", "counter",
     "Records logged without classifiers or scores because their names were not in the dictionary",
     &nv_stats_snapshot::flowlog_classifier_dictionary_misses},
    {"nvengine_flowlog_named_field_group_truncations_total", "counter",
     "Named-field group renderings cut at a whole member to fit their buffer",
     &nv_stats_snapshot::flowlog_named_field_group_truncations},
};

void render_traffic(nv_prom_writer *w, const nv_stats_snapshot &s) {
    render_counters(w, s, kTraffic, sizeof kTraffic / sizeof kTraffic[0]);
    family_u64(w, "nvengine_app_registry_pending_reclaim_bytes", "gauge",
               "App registry snapshot bytes awaiting QSBR reclamation", nv_app_registry_pending_reclaim_bytes());
    family_u64(w, "nvengine_app_registry_publish_total", "counter",
               "Successful app registry signature snapshot publishes", nv_app_registry_publish_total());
    render_counters(w, s, kReclaim, 2);
    family_u64(w, "nvengine_flowtable_capacity", "gauge", "Flow table max entries", s.flowtable_capacity);
    if (s.flowtable_capacity > 0)
        family_u64(w, "nvengine_flowtable_pct_full", "gauge", "Flow table percent full",
                   static_cast<uint32_t>(s.flows_active * 100u / s.flowtable_capacity));
    family_u64(w, "nvengine_flowtable_retired_pending", "gauge", "Retired flow entries waiting for final reclaim",
               s.flowtable_retired_pending_depth);
    family_u64(w, "nvengine_flowtable_retired_pending_high_water", "gauge",
               "High-water mark for retired pending flow entries", s.flowtable_retired_pending_high_water);
    family_u64(w, "nvengine_flowtable_alloc_backpressure_total", "counter",
               "Flow allocations rejected because no reclaimable slot was available",
               s.flowtable_alloc_backpressure_total);
}

void render_carryover_and_idle(nv_prom_writer *w, const nv_stats_snapshot &s) {
    /* Carried-over flows are not restored by this runtime yet: nothing is usable or restored. */
    family_u64(w, "nvengine_flowtable_carryover_usable", "gauge",
               "Saved flows this engine loaded at start that could get their app back", 0);
    family_u64(w, "nvengine_flowtable_carryover_restored_total", "counter",
               "Flows seen mid-stream after a restart that got their saved app back", 0);
    family_u64(w, "nvengine_flowtable_carryover_new_connection_total", "counter",
               "Saved flows dropped because their 5-tuple began with a handshake", 0);
    family_u64(w, "nvengine_flowtable_idle_resume_pending", "gauge",
               "Idle-expired TCP flows whose app a returning connection can still get back", s.idle_resume_pending);
    render_counters(w, s, kIdleResume, sizeof kIdleResume / sizeof kIdleResume[0]);
}

void render_flowlog(nv_prom_writer *w, const nv_stats_snapshot &s) {
    render_counters(w, s, kFlowlog, sizeof kFlowlog / sizeof kFlowlog[0]);
    nv_parquet_writer_entry *writers = nullptr;
    const size_t n = nv_parquet_writers(nullptr, &writers);
    prom_family(w, "nvengine_flowlog_parquet_records_lost_total", "counter",
                "Records the parquet backend took but never published: failed file writes, and records refused while "
                "it waited for its source's writer lock");
    for (size_t i = 0; i < n; i++)
        prom_append(w, "nvengine_flowlog_parquet_records_lost_total{source=\"%s\"} %" PRIu64 "\n",
                    writers[i].source_id, writers[i].records_lost);
    prom_family(w, "nvengine_flowlog_parquet_writer_lock_held", "gauge",
                "1 while the parquet backend holds its source's writer lock and records, 0 while it waits for it");
    for (size_t i = 0; i < n; i++)
        prom_append(w, "nvengine_flowlog_parquet_writer_lock_held{source=\"%s\"} %d\n", writers[i].source_id,
                    writers[i].state == NV_PARQUET_WAITING_FOR_LOCK ? 0 : 1);
    std::free(writers);
}

void render_ports(nv_prom_writer *w, const nv_stats_snapshot &s) {
    const char *source = nv_input_source_name(s.input_source);
    prom_family(w, "nvengine_input_received_total", "counter",
                "Packets that reached the capture point, dropped ones included");
    prom_labelled_u64(w, "nvengine_input_received_total", "source", source, s.input_received_total);
    prom_family(w, "nvengine_input_dropped_total", "counter", "Packets lost at the capture point before nv-dpi read them");
    prom_labelled_u64(w, "nvengine_input_dropped_total", "source", source, s.input_dropped_total);
    static const struct {
        const char *name;
        const char *help;
        uint64_t nv_stats_port::*field;
    } nic[] = {
        {"nvengine_nic_imissed_total", "NIC RX drops: ring full", &nv_stats_port::imissed},
        {"nvengine_nic_rx_nombuf_total", "NIC RX drops: no mbuf", &nv_stats_port::rx_nombuf},
        {"nvengine_nic_ierrors_total", "NIC RX errors", &nv_stats_port::ierrors},
        {"nvengine_nic_rx_packets_total", "NIC RX packets (hardware counter)", &nv_stats_port::ipackets},
        {"nvengine_nic_tx_packets_total", "NIC TX packets (hardware counter)", &nv_stats_port::opackets},
        {"nvengine_nic_oerrors_total", "NIC TX errors", &nv_stats_port::oerrors},
    };
    for (const auto &f : nic) {
        prom_family(w, f.name, "counter", f.help);
        for (unsigned p = 0; p < s.port_count && p < NV_STATS_PORTS; p++)
            prom_indexed_u64(w, f.name, "port", p, s.ports[p].*f.field);
    }
    family_u64(w, "nvengine_mempool_avail", "gauge", "Available mbufs in packet pool", s.mempool_avail);
    family_u64(w, "nvengine_mempool_in_use", "gauge", "In-use mbufs", s.mempool_in_use);
    family_u64(w, "nvengine_mempool_total", "gauge", "Total mbufs in packet pool", s.mempool_total);
    if (s.mempool_total > 0)
        family_u64(w, "nvengine_mempool_pct_free", "gauge", "Mempool percent free",
                   static_cast<uint32_t>(static_cast<uint64_t>(s.mempool_avail) * 100u / s.mempool_total));
    prom_family(w, "nvengine_worker_cpu_info", "gauge", "OS CPUs in DPDK worker affinity sets");
    for (unsigned c = 0; c < NV_STATS_CPUS; c++)
        if (s.worker_cpu[c] != 0) prom_indexed_u64(w, "nvengine_worker_cpu_info", "cpu", c, 1);
}

void render_workers(nv_prom_writer *w) {
    static const struct {
        const char *name;
        const char *type;
        const char *help;
        uint64_t nv_lcore_stats::*field;
        bool only_non_zero;
    } fams[] = {
        {"nvengine_lcore_rx_packets_total", "counter", "RX packets per lcore", &nv_lcore_stats::rx_packets, true},
        {"nvengine_lcore_dropped_packets_total", "counter", "Dropped packets per lcore",
         &nv_lcore_stats::dropped_packets, true},
        {"nvengine_lcore_tx_shortfall_packets_total", "counter", "TX-shortfall packets per lcore",
         &nv_lcore_stats::tx_shortfall_packets, true},
        {"nvengine_lcore_tx_shortfall_events_total", "counter", "Short TX events per lcore",
         &nv_lcore_stats::tx_shortfall_events, true},
        {"nvengine_lcore_tx_deferred_enqueued_total", "counter", "Deferred TX packets enqueued per lcore",
         &nv_lcore_stats::tx_deferred_enqueued, true},
        {"nvengine_lcore_tx_deferred_drained_total", "counter", "Deferred TX packets drained per lcore",
         &nv_lcore_stats::tx_deferred_drained, true},
        {"nvengine_lcore_tx_deferred_dropped_total", "counter", "Deferred TX packets dropped per lcore",
         &nv_lcore_stats::tx_deferred_dropped, true},
        {"nvengine_lcore_tx_deferred_queue_depth", "gauge", "Deferred TX queue depth per lcore",
         &nv_lcore_stats::tx_deferred_queue_depth, false},
        {"nvengine_lcore_tx_deferred_queue_high_water", "gauge", "Deferred TX queue high-water mark per lcore",
         &nv_lcore_stats::tx_deferred_queue_high_water, false},
    };
    uint32_t ids[NV_STATS_ROWS];
    const uint32_t n = nv_visible_lcore_ids(ids, NV_STATS_ROWS);
    for (const auto &f : fams) {
        prom_family(w, f.name, f.type, f.help);
        for (uint32_t i = 0; i < n; i++) {
            if (ids[i] >= NV_STATS_ROWS) continue;
            const uint64_t v = __atomic_load_n(&(g_lcore_stats[ids[i]].*f.field), __ATOMIC_RELAXED);
            if (f.only_non_zero && v == 0) continue;
            prom_indexed_u64(w, f.name, "lcore", ids[i], v);
        }
    }
}

void render_detectors_and_time(nv_prom_writer *w, const nv_stats_snapshot &s, const nv_incident_recorder *recorder) {
    if (nv_stats_welford_enabled()) {
        uint32_t scores[NV_WELFORD_METRICS];
        nv_stats_get_anomaly_scores(scores, NV_WELFORD_METRICS);
        prom_family(w, "nvengine_anomaly_zscore", "gauge", "Welford z-score for key metrics");
        for (uint32_t i = 0; i < NV_WELFORD_METRICS; i++)
            prom_x100(w, "nvengine_anomaly_zscore", "metric", nv_welford_metric_name(i), scores[i]);
    }
    if (nv_stats_forecasting_enabled()) {
        int64_t pool = 0, table = 0;
        nv_stats_get_forecasts(&pool, &table);
        prom_family(w, "nvengine_forecast_mempool_exhaust_sec", "gauge",
                    "Seconds until mempool exhaustion (0=not predicted)");
        prom_append(w, "nvengine_forecast_mempool_exhaust_sec %" PRId64 "\n", pool);
        prom_family(w, "nvengine_forecast_flowtable_full_sec", "gauge",
                    "Seconds until flow table is full (0=not predicted)");
        prom_append(w, "nvengine_forecast_flowtable_full_sec %" PRId64 "\n", table);
    }
    if (recorder != nullptr) {
        nv_incident_counts counts{};
        nv_incident_recorder_read_counts(recorder, &counts);
        static const char *const types[4] = {"nic_drop", "mempool_critical", "flow_table_pressure", "manual"};
        prom_family(w, "nvengine_incidents_total", "counter", "Incidents by type");
        for (int i = 0; i < 4; i++) prom_labelled_u64(w, "nvengine_incidents_total", "type", types[i], counts.by_type[i]);
        family_u64(w, "nvengine_incident_active", "gauge", "1 if an incident is currently active", counts.active);
        family_u64(w, "nvengine_incidents_all_time_total", "counter", "All-time incident count", counts.all_time);
    }
    family_u64(w, "nvengine_uptime_seconds", "gauge", "Engine uptime in seconds", s.uptime_seconds);
    prom_family(w, "nvengine_start_time_seconds", "gauge",
                "Unix time the engine started; a scraper sees a restart as a new value");
    prom_append(w, "nvengine_start_time_seconds %" PRIu64 ".%06" PRIu64 "\n", s.start_time_unix_us / 1000000u,
                s.start_time_unix_us % 1000000u);
}

void render_plugin_lifecycle(nv_prom_writer *w, bool readable) {
    static nv_plugin_lifecycle_metric records[NV_LIFECYCLE_RECORDS];
    const uint32_t n = readable ? nv_plugin_runtime_copy_lifecycle_metrics(records, NV_LIFECYCLE_RECORDS) : 0;
    static const struct {
        const char *name;
        const char *help;
        uint8_t nv_plugin_lifecycle_metric::*field;
    } fams[] = {
        {"nvengine_plugin_enabled", "1 if plugin is currently enabled", &nv_plugin_lifecycle_metric::enabled},
        {"nvengine_plugin_config_enabled", "1 if plugin is enabled in running config",
         &nv_plugin_lifecycle_metric::config_enabled},
        {"nvengine_plugin_runtime_enabled", "1 if plugin is currently active in runtime",
         &nv_plugin_lifecycle_metric::runtime_enabled},
        {"nvengine_plugin_initialized", "1 if plugin has completed activation", &nv_plugin_lifecycle_metric::initialized},
    };
    for (const auto &f : fams) {
        prom_family(w, f.name, "gauge", f.help);
        for (uint32_t i = 0; i < n; i++) {
            const nv_plugin_lifecycle_metric &r = records[i];
            if (r.main_stage == nullptr || r.main_stage[0] == '\0' || r.plugin_id == nullptr || r.plugin_id[0] == '\0')
                continue;
            prom_append_plugin_sample(w, f.name, r.main_stage, r.plugin_id, r.*f.field != 0 ? 1 : 0);
        }
    }
}

void render_plugin_results(nv_prom_writer *w, bool readable) {
    if (!readable) return;
    static nv_plugin_stats_summary summaries[NV_SUMMARY_RECORDS];
    const uint32_t n = runtime_copy_plugin_summaries(summaries, NV_SUMMARY_RECORDS);
    struct result_family {
        const char *name;
        const char *help;
        uint64_t nv_plugin_stats_summary::*field;
    };
    static const result_family classify[] = {
        {"nvengine_plugin_packets_total", "Packets processed per plugin", &nv_plugin_stats_summary::packets_processed},
        {"nvengine_plugin_classify_match_total", "Classify MATCH results per plugin",
         &nv_plugin_stats_summary::classify_match},
        {"nvengine_plugin_classify_claim_total", "Classify CLAIM results per plugin",
         &nv_plugin_stats_summary::classify_claim},
        {"nvengine_plugin_classify_error_total", "Classify ERROR results per plugin",
         &nv_plugin_stats_summary::classify_error},
        {"nvengine_plugin_classify_miss_total", "Classify MISS results per plugin",
         &nv_plugin_stats_summary::classify_miss},
        {"nvengine_plugin_classify_flows_total", "Flows classified per plugin",
         &nv_plugin_stats_summary::flows_classified},
    };
    static const result_family packet[] = {
        {"nvengine_plugin_packet_packets_total", "Packets processed per plugin",
         &nv_plugin_stats_summary::packets_processed},
        {"nvengine_plugin_packet_pass_total", "Packet PASS results per plugin", &nv_plugin_stats_summary::packet_pass},
        {"nvengine_plugin_packet_drop_total", "Packet DROP results per plugin", &nv_plugin_stats_summary::packet_drop},
        {"nvengine_plugin_packet_consumed_total", "Packet CONSUMED results per plugin",
         &nv_plugin_stats_summary::packet_consumed},
    };
    const auto render = [&](uint32_t schema, const result_family *fams, size_t count) {
        bool any = false;
        for (uint32_t i = 0; i < n && !any; i++) any = summaries[i].schema == schema;
        if (!any) return;
        for (size_t f = 0; f < count; f++) prom_family(w, fams[f].name, "counter", fams[f].help);
        for (uint32_t i = 0; i < n; i++) {
            if (summaries[i].schema != schema) continue;
            for (size_t f = 0; f < count; f++) {
                const uint64_t v = summaries[i].*fams[f].field;
                if (v != 0) prom_append_plugin_sample(w, fams[f].name, summaries[i].main_stage, summaries[i].plugin_id, v);
            }
        }
    };
    render(NV_PLUGIN_STATS_SCHEMA_CLASSIFY, classify, sizeof classify / sizeof classify[0]);
    render(NV_PLUGIN_STATS_SCHEMA_PACKET, packet, sizeof packet / sizeof packet[0]);
}

uint64_t u64_at(const uint8_t *block, size_t offset) {
    uint64_t v;
    std::memcpy(&v, block + offset, 8);
    return v;
}

void render_policy(nv_prom_writer *w, bool readable) {
    if (!readable) return;
    alignas(8) static uint8_t block[NV_POLICY_BLOCK_BYTES];
    std::memset(block, 0, sizeof block);
    if (nv_plugin_runtime_get_stats_snapshot("policy", block, sizeof block) != 0) return;
    static const struct {
        const char *name;
        const char *help;
        size_t offset;
    } totals[] = {
        {"nvengine_policy_flows_evaluated_total", "Flows that reached policy evaluation", 24},
        {"nvengine_policy_flows_matched_total", "Flows that matched at least one policy rule", 32},
        {"nvengine_policy_flows_dropped_total", "Flows whose final policy action resolved to drop", 40},
        {"nvengine_policy_flows_observed_total", "Flows that matched observe-only policy rules", 48},
        {"nvengine_policy_flows_no_match_total", "Flows evaluated by policy with no rule match", 56},
        {"nvengine_policy_reloads_total", "Successful policy reloads since startup", 8},
        {"nvengine_policy_reloads_failed_total", "Failed policy reload attempts since startup", 16},
    };
    for (const auto &t : totals) family_u64(w, t.name, "counter", t.help, u64_at(block, t.offset));
    static const struct {
        const char *name;
        const char *help;
    } rules[] = {
        {"nvengine_policy_rule_flows_total", "Flows matched per policy rule"},
        {"nvengine_policy_rule_bytes_total", "Bytes matched per policy rule at evaluation time"},
        {"nvengine_policy_rule_packets_total", "Packets matched per policy rule at evaluation time"},
    };
    for (const auto &r : rules) prom_family(w, r.name, "counter", r.help);
    uint32_t rows = 0;
    std::memcpy(&rows, block + 4, 4);
    if (rows > NV_POLICY_RULE_ROWS) rows = NV_POLICY_RULE_ROWS;
    for (uint32_t i = 0; i < rows; i++) {
        const uint8_t *row = block + 64 + static_cast<size_t>(i) * 96;
        char chain[33] = {}, rule[33] = {};
        std::memcpy(chain, row, 32);
        std::memcpy(rule, row + 32, 32);
        if (chain[0] == '\0' || rule[0] == '\0') continue;
        const char *action = row[64] == 0 ? "drop" : row[64] == 1 ? "observe" : "unknown";
        for (int k = 0; k < 3; k++) {
            const uint64_t v = u64_at(row, 72 + 8 * static_cast<size_t>(k));
            if (v == 0) continue;
            prom_append(w, "%s{chain=\"", rules[k].name);
            prom_append_label_value(w, chain);
            prom_append(w, "\",rule=\"");
            prom_append_label_value(w, rule);
            prom_append(w, "\",action=\"%s\"} %" PRIu64 "\n", action, v);
        }
    }
}

void render_process(nv_prom_writer *w, const nv_stats_snapshot &s) {
    prom_family(w, "nvengine_process_cpu_percent", "gauge", "Process CPU usage (%)");
    prom_x100(w, "nvengine_process_cpu_percent", nullptr, nullptr, s.cpu_pct_x100);
    family_u64(w, "nvengine_process_rss_bytes", "gauge", "Process Resident Set Size in bytes", s.rss_bytes);
    family_u64(w, "nvengine_process_vsz_bytes", "gauge", "Process Virtual Memory Size in bytes", s.vsz_bytes);
    if (s.cpu_count > 0) {
        prom_family(w, "nvengine_cpu_usage_percent", "gauge", "Per-CPU system usage (%)");
        for (unsigned c = 0; c < s.cpu_count && c < NV_STATS_CPUS; c++) {
            char cpu[8];
            std::snprintf(cpu, sizeof cpu, "%u", c);
            prom_x100(w, "nvengine_cpu_usage_percent", "cpu", cpu, s.cpu_busy_x100[c]);
        }
    }
    if (s.subscribers_max > 0) {
        family_u64(w, "nvengine_subscribers_active", "gauge", "Current subscriber table entries", s.subscribers_active);
        family_u64(w, "nvengine_subscribers_max", "gauge", "Subscriber table capacity", s.subscribers_max);
        family_u64(w, "nvengine_subscribers_pct_full", "gauge", "Subscriber table percent full",
                   static_cast<uint32_t>(static_cast<uint64_t>(s.subscribers_active) * 100u / s.subscribers_max));
        prom_family(w, "nvengine_subscribers_by_source", "gauge", "Subscribers by identity source");
        prom_labelled_u64(w, "nvengine_subscribers_by_source", "source", "dhcp", s.subscribers_dhcp);
        prom_labelled_u64(w, "nvengine_subscribers_by_source", "source", "radius", s.subscribers_radius);
    }
    if (s.oui_entries > 0)
        family_u64(w, "nvengine_oui_entries_loaded", "gauge", "OUI database entries", s.oui_entries);
}

void render_dhcp(nv_prom_writer *w, const nv_stats_snapshot &s, bool readable) {
    if (!readable) return;
    dhcp_block block{};
    if (!read_dhcp_block(block)) return;
    const auto &d = s.dhcp;
    if (d.leases_max > 0) {
        family_u64(w, "nvengine_dhcp_leases_active", "gauge", "Active DHCP leases", d.leases_active);
        family_u64(w, "nvengine_dhcp_leases_bound", "gauge", "DHCP leases in BOUND state", d.leases_bound);
        family_u64(w, "nvengine_dhcp_leases_offered", "gauge", "DHCP leases in OFFERED state", d.leases_offered);
        family_u64(w, "nvengine_dhcp_leases_max", "gauge", "DHCP pool capacity", d.leases_max);
        family_u64(w, "nvengine_dhcp_leases_pct_full", "gauge", "DHCP pool percent full",
                   static_cast<uint32_t>(static_cast<uint64_t>(d.leases_active) * 100u / d.leases_max));
    }
    const struct {
        const char *name;
        const char *type;
        const char *help;
        uint64_t v;
    } first[] = {
        {"nvengine_dhcp_discovers_total", "counter", "DHCP DISCOVER packets handled", d.discovers},
        {"nvengine_dhcp_offers_total", "counter", "DHCP OFFER responses sent", d.offers},
        {"nvengine_dhcp_requests_total", "counter", "DHCP REQUEST packets handled", d.requests},
        {"nvengine_dhcp_acks_total", "counter", "DHCP ACK responses sent", d.acks},
        {"nvengine_dhcp_naks_total", "counter", "DHCP NAK responses sent", d.naks},
        {"nvengine_dhcp_releases_total", "counter", "DHCP RELEASE packets handled", d.releases},
        {"nvengine_dhcp_unicast_requests_total", "counter", "DHCP unicast REQUEST/RELEASE (RENEWING path)",
         d.unicast_requests},
        {"nvengine_dhcp_lease_expirations_total", "counter", "DHCP leases expired by timer", d.lease_expirations},
        {"nvengine_dhcp_lease_saves_total", "counter", "Lease file writes", d.lease_saves},
        {"nvengine_dhcp_lease_save_errors_total", "counter", "Lease file write failures", d.lease_save_errors},
        {"nvengine_dhcp_lease_load_entries", "gauge", "Entries loaded from lease file at startup", d.lease_load_entries},
        {"nvengine_dhcp_pool_exhausted_total", "counter", "DHCP pool exhaustion events", d.pool_exhausted},
        {"nvengine_dhcp_ignored_other_server_total", "counter", "DHCP requests for another server",
         d.ignored_other_server},
        {"nvengine_dhcp_invalid_requests_total", "counter", "Invalid DHCP requests ignored", d.invalid_requests},
    };
    for (const auto &f : first) family_u64(w, f.name, f.type, f.help, f.v);
    static const char *const dedup[3] = {"discover", "request", "release"};
    prom_family(w, "nvengine_dhcp_dedup_suppressed_total", "counter", "DHCP duplicates suppressed");
    for (int i = 0; i < 3; i++)
        prom_labelled_u64(w, "nvengine_dhcp_dedup_suppressed_total", "message", dedup[i], d.dedup_suppressed[i]);
    static const char *const tx[3] = {"offer", "ack", "nak"};
    prom_family(w, "nvengine_dhcp_tx_failures_total", "counter", "DHCP transmit failures by response type");
    for (int i = 0; i < 3; i++) prom_labelled_u64(w, "nvengine_dhcp_tx_failures_total", "message", tx[i], d.tx_failures[i]);
    const struct {
        const char *name;
        const char *type;
        const char *help;
        uint64_t v;
    } rest[] = {
        {"nvengine_dhcp_arp_requests_total", "counter", "ARP requests for the dummy gateway", d.arp_requests},
        {"nvengine_dhcp_arp_replies_total", "counter", "ARP replies sent for the dummy gateway", d.arp_replies},
        {"nvengine_dhcp_arp_tx_failures_total", "counter", "ARP reply transmit failures", d.arp_tx_failures},
        {"nvengine_dhcp_arp_dedup_suppressed_total", "counter", "Suppressed duplicate gateway ARP replies",
         d.arp_dedup_suppressed},
        {"nvengine_dhcp_ack_waiting_for_arp", "gauge", "Current DHCP ACKs awaiting gateway ARP", d.ack_waiting_for_arp},
        {"nvengine_dhcp_ack_to_gateway_arp_expired_total", "counter", "DHCP ACKs that never reached gateway ARP",
         d.ack_to_gateway_arp_expired},
        {"nvengine_dhcp_correlation_overwrites_total", "counter", "DHCP correlation entry overwrites",
         d.correlation_overwrites},
        {"nvengine_dhcp_correlation_table_high_water", "gauge", "Peak DHCP correlation occupancy",
         d.correlation_table_high_water},
    };
    for (const auto &f : rest) family_u64(w, f.name, f.type, f.help, f.v);
    static const struct {
        const char *name;
        const char *help;
    } hists[4] = {
        {"nvengine_dhcp_offer_service_ms", "Valid DHCP DISCOVER to OFFER transmit latency in milliseconds"},
        {"nvengine_dhcp_ack_service_ms", "Valid DHCP REQUEST to ACK transmit latency in milliseconds"},
        {"nvengine_dhcp_handshake_ms", "DHCP DISCOVER to ACK handshake latency in milliseconds"},
        {"nvengine_dhcp_ack_to_gateway_arp_ms", "DHCP ACK to first gateway ARP latency in milliseconds"},
    };
    for (int i = 0; i < 4; i++)
        prom_append_histogram(w, hists[i].name, hists[i].help,
                              block.latency[i],
                              kPhaseBounds, NV_LATENCY_BUCKETS);
}

void render_dns(nv_prom_writer *w, const nv_stats_snapshot &s, bool readable) {
    if (!readable) return;
    dns_block block{};
    if (!read_dns_block(block)) return;
    const auto &d = s.dns;
    const struct {
        const char *name;
        const char *type;
        const char *help;
        uint64_t v;
    } fams[] = {
        {"nvengine_dns_queries_intercepted_total", "counter", "DNS queries intercepted and rewritten upstream",
         d.intercepted},
        {"nvengine_dns_queries_passthrough_total", "counter", "DNS queries left untouched", d.passthrough},
        {"nvengine_dns_responses_rewritten_total", "counter", "DNS responses rewritten back to the client",
         d.responses_rewritten},
        {"nvengine_dns_responses_unmatched_total", "counter", "Upstream DNS responses without pending correlation",
         d.responses_unmatched},
        {"nvengine_dns_pending_queries", "gauge", "Current DNS queries waiting on upstream responses", d.pending_queries},
        {"nvengine_dns_pending_queries_high_water", "gauge", "Peak concurrent pending DNS queries",
         d.pending_queries_high_water},
        {"nvengine_dns_timeouts_total", "counter", "DNS upstream timeouts", d.timeouts},
        {"nvengine_dns_correlation_overwrites_total", "counter", "DNS pending-query entry overwrites",
         d.correlation_overwrites},
    };
    for (const auto &f : fams) family_u64(w, f.name, f.type, f.help, f.v);
    prom_family(w, "nvengine_dns_tx_failures_total", "counter", "DNS transmit failures by direction");
    prom_labelled_u64(w, "nvengine_dns_tx_failures_total", "direction", "upstream", d.tx_failures[0]);
    prom_labelled_u64(w, "nvengine_dns_tx_failures_total", "direction", "client", d.tx_failures[1]);
    static const char *const rcodes[6] = {"NOERROR", "NXDOMAIN", "SERVFAIL", "REFUSED", "FORMERR", "OTHER"};
    prom_family(w, "nvengine_dns_responses_total", "counter", "DNS upstream responses by RCODE");
    for (int i = 0; i < 6; i++)
        prom_labelled_u64(w, "nvengine_dns_responses_total", "rcode", rcodes[i], d.responses_by_rcode[i]);
    prom_append_histogram(w, "nvengine_dns_upstream_rtt_ms",
                          "DNS query transmit to upstream response latency in milliseconds", block.upstream_rtt,
                          kPhaseBounds, NV_LATENCY_BUCKETS);
}

void render_bringup(nv_prom_writer *w, const nv_stats_snapshot &s) {
    const auto &b = s.bringup;
    family_u64(w, "nvengine_client_bringup_inflight", "gauge", "Current partially observed client bring-up journeys",
               b.inflight);
    family_u64(w, "nvengine_client_bringup_completed_total", "counter", "Completed client bring-up journeys",
               b.completed_total);
    family_u64(w, "nvengine_client_bringup_overwrites_total", "counter", "Bring-up tracker entry overwrites",
               b.overwrites_total);
    family_u64(w, "nvengine_client_bringup_high_water", "gauge", "Peak concurrent bring-up journeys", b.high_water);
    static const char *const stages[5] = {"dhcp", "arp", "dns_query", "dns_upstream", "dns_failure"};
    prom_family(w, "nvengine_client_bringup_stalls_total", "counter", "Bring-up journeys that stalled by stage");
    for (int i = 0; i < 5; i++)
        prom_labelled_u64(w, "nvengine_client_bringup_stalls_total", "stage", stages[i], b.stalls[i]);
    nv_bringup_tracker_stats tracker{};
    nv_bringup_tracker_get_stats(&tracker);
    /* The last bucket holds every journey above 10000 ms, so its label (15000) is not written:
     * those journeys count only under +Inf. */
    prom_append_histogram(w, "nvengine_client_bringup_total_ms", "Client bring-up journey latency in milliseconds",
                          tracker.histogram, NV_BRINGUP_LATENCY_BUCKETS, NV_LATENCY_BUCKETS - 1);
    family_u64(w, "nvengine_flow_subscriber_hits_total", "counter", "Flows matched a subscriber at enrichment",
               s.subscriber_enrichment_hits);
    family_u64(w, "nvengine_flow_subscriber_misses_total", "counter", "Flows with no subscriber match at enrichment",
               s.subscriber_enrichment_misses);
}

} /* namespace */

void engine_metrics_render(nv_prom_writer *w, const nv_incident_recorder *recorder, bool plugins_readable) {
    const nv_stats_snapshot &s = *nv_stats_get();
    render_traffic(w, s);
    render_carryover_and_idle(w, s);
    render_flowlog(w, s);
    render_ports(w, s);
    render_workers(w);
    render_detectors_and_time(w, s, recorder);
    render_plugin_lifecycle(w, plugins_readable);
    render_plugin_results(w, plugins_readable);
    render_policy(w, plugins_readable);
    render_process(w, s);
    render_dhcp(w, s, plugins_readable);
    render_dns(w, s, plugins_readable);
    render_bringup(w, s);
}

void engine_metrics_render_state_pools(nv_prom_writer *w) {
    static const char *const fams[5][3] = {
        {"nvengine_plugin_state_slots", "gauge", "Per-flow state slots reserved in plugin state pools"},
        {"nvengine_plugin_state_slots_in_use", "gauge", "Per-flow state slots in use in plugin state pools"},
        {"nvengine_plugin_state_bytes", "gauge", "Bytes reserved for per-flow state in plugin state pools"},
        {"nvengine_plugin_state_bytes_in_use", "gauge", "Bytes of per-flow state in use in plugin state pools"},
        {"nvengine_plugin_state_exhausted_total", "counter",
         "Per-flow state requests refused because a plugin state pool was full"},
    };
    /* Copied first so that no pool lock is held while the text is formatted. */
    nv_rt_state_pool_usage rows[127];
    const uint32_t count = nv_rt_state_pool_usage_by_plugin(rows, 127);
    for (int f = 0; f < 5; f++) {
        prom_family(w, fams[f][0], fams[f][1], fams[f][2]);
        for (uint32_t i = 0; i < count; i++) {
            const nv_rt_state_pool_usage &r = rows[i];
            const uint64_t values[5] = {r.slots, r.slots_in_use, r.bytes, r.bytes_in_use, r.exhausted};
            prom_labelled_u64(w, fams[f][0], "plugin", r.plugin_id, values[f]);
        }
    }
}
