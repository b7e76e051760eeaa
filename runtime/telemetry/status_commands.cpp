/* "show statistics", "show per-lcore-stats", "show flow-table" and "show ports": the statistics
 * snapshot and the per-worker counters. */
#include "command_reply.h"
#include "latency_json.h"
#include "nv/nv_app_conf.h"
#include "nv/nv_rt.h"
#include "nv/nv_stats.h"
#include "plugin_blocks.h"
#include "registry_state.h"

namespace {

constexpr uint32_t kDefaultFlowCapacity = 65536;

void add_fraction(cJSON *object, const char *name, uint64_t part, uint64_t whole) {
    cJSON_AddNumberToObject(object, name, static_cast<double>(part) * 100.0 / static_cast<double>(whole));
}

cJSON *input_json(const nv_stats_snapshot &s) {
    cJSON *input = cJSON_CreateObject();
    if (input == nullptr) return nullptr;
    cJSON_AddStringToObject(input, "source", nv_input_source_name(s.input_source));
    add_u64(input, "received_total", s.input_received_total);
    add_u64(input, "dropped_total", s.input_dropped_total);
    add_u64(input, "window_ms", s.input_window_ms);
    add_u64(input, "window_received", s.input_window_received);
    add_u64(input, "window_dropped", s.input_window_dropped);
    cJSON_AddStringToObject(input, "state", nv_input_health_name(s.input_state));
    add_u64(input, "loss_ppm", s.input_loss_ppm);
    return input;
}

cJSON *dhcp_summary_json(const dhcp_block &d) {
    cJSON *dhcp = cJSON_CreateObject();
    if (dhcp == nullptr) return nullptr;
    if (d.leases_max == 0)
        add_u64(dhcp, "lease_utilization_pct", 0);
    else
        add_fraction(dhcp, "lease_utilization_pct", d.leases_active, d.leases_max);
    add_u64(dhcp, "dedup_total", d.dedup_suppressed[0] + d.dedup_suppressed[1] + d.dedup_suppressed[2]);
    add_u64(dhcp, "ack_waiting_for_arp", d.ack_waiting_for_arp);
    static const char *const kPhases[4] = {"offer_service_ms", "ack_service_ms", "handshake_ms",
                                           "ack_to_gateway_arp_ms"};
    cJSON *latency = cJSON_AddObjectToObject(dhcp, "latency_ms");
    for (int i = 0; i < 4; i++)
        cJSON_AddItemToObject(latency, kPhases[i], build_latency_histogram_json(d.latency[i], kPhaseLatencyBounds));
    return dhcp;
}

cJSON *dns_summary_json(const dns_block &d) {
    cJSON *dns = cJSON_CreateObject();
    if (dns == nullptr) return nullptr;
    add_u64(dns, "intercepted_total", d.intercepted);
    add_u64(dns, "passthrough_total", d.passthrough);
    add_u64(dns, "pending_queries", d.pending_queries);
    add_u64(dns, "timeouts_total", d.timeouts);
    cJSON_AddItemToObject(dns, "rcode", build_rcode_json(d));
    cJSON_AddItemToObject(dns, "upstream_rtt_ms", build_latency_histogram_json(d.upstream_rtt, kPhaseLatencyBounds));
    return dns;
}

/* Workers write their rows without a lock; each counter is read whole. */
uint64_t load(const uint64_t &counter) { return __atomic_load_n(&counter, __ATOMIC_RELAXED); }

} /* namespace */

int nv_tel_cmd_show_statistics(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)params;
    const nv_stats_snapshot s = *nv_stats_get();
    cJSON *data = cJSON_CreateObject();
    if (data == nullptr) return -1;
    const struct {
        const char *name;
        uint64_t value;
    } counters[] = {
        {"uptime_seconds", s.uptime_seconds},
        {"rx_packets", s.rx_packets},
        {"rx_bytes", s.rx_bytes},
        {"tx_packets", s.tx_packets},
        {"tx_bytes", s.tx_bytes},
        {"dropped_packets", s.dropped_packets},
        {"blocked_packets", s.blocked_packets},
        {"unenforced_verdicts_total", s.unenforced_verdicts_total},
        {"tx_shortfall_packets", s.tx_shortfall_packets},
        {"tx_shortfall_events", s.tx_shortfall_events},
        {"tx_deferred_enqueued", s.tx_deferred_enqueued},
        {"tx_deferred_drained", s.tx_deferred_drained},
        {"tx_deferred_dropped", s.tx_deferred_dropped},
        {"tx_deferred_queue_depth", s.tx_deferred_queue_depth},
        {"tx_deferred_queue_high_water", s.tx_deferred_queue_high_water},
        {"flows_active", s.flows_active},
        {"flows_created", s.flows_created},
        {"flows_expired", s.flows_expired},
        {"flows_identified", s.flows_identified},
    };
    for (const auto &c : counters) add_u64(data, c.name, c.value);
    cJSON_AddItemToObject(data, "input", input_json(s));
    if (registry != nullptr && registry->user_data != nullptr)
        add_u64(data, "ports", static_cast<const nv_app_conf *>(registry->user_data)->nb_ports);
    cJSON *lifetime = cJSON_AddObjectToObject(data, "lifetime");
    add_u64(lifetime, "retired_pending_depth", s.flowtable_retired_pending_depth);
    add_u64(lifetime, "alloc_backpressure_total", s.flowtable_alloc_backpressure_total);
    dhcp_block dhcp{};
    if (read_dhcp_block(dhcp)) cJSON_AddItemToObject(data, "dhcp", dhcp_summary_json(dhcp));
    dns_block dns{};
    if (read_dns_block(dns)) cJSON_AddItemToObject(data, "dns", dns_summary_json(dns));
    cJSON_AddItemToObject(data, "bringup", build_bringup_summary_json(false));
    return reply_ok(data, reply, capacity) < 0 ? -1 : 0;
}

int nv_tel_cmd_show_per_lcore_stats(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    uint32_t ids[NV_STATS_ROWS];
    const uint32_t count = nv_visible_lcore_ids(ids, NV_STATS_ROWS);
    cJSON *data = cJSON_CreateArray();
    if (data == nullptr) return -1;
    for (uint32_t i = 0; i < count; i++) {
        if (ids[i] >= NV_STATS_ROWS) continue;
        const nv_lcore_stats &row = g_lcore_stats[ids[i]];
        cJSON *entry = cJSON_CreateObject();
        if (entry == nullptr) break;
        add_u64(entry, "lcore_id", ids[i]);
        const struct {
            const char *name;
            const uint64_t &counter;
        } counters[] = {
            {"rx_packets", row.rx_packets},
            {"rx_bytes", row.rx_bytes},
            {"tx_packets", row.tx_packets},
            {"tx_bytes", row.tx_bytes},
            {"dropped_packets", row.dropped_packets},
            {"tx_shortfall_packets", row.tx_shortfall_packets},
            {"tx_shortfall_events", row.tx_shortfall_events},
            {"tx_deferred_enqueued", row.tx_deferred_enqueued},
            {"tx_deferred_drained", row.tx_deferred_drained},
            {"tx_deferred_dropped", row.tx_deferred_dropped},
            {"tx_deferred_queue_depth", row.tx_deferred_queue_depth},
            {"tx_deferred_queue_high_water", row.tx_deferred_queue_high_water},
            {"flows_created", row.flows_created},
        };
        for (const auto &c : counters) add_u64(entry, c.name, load(c.counter));
        cJSON_AddItemToArray(data, entry);
    }
    return reply_ok(data, reply, capacity) < 0 ? -1 : 0;
}

int nv_tel_cmd_show_flow_table(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    const nv_stats_snapshot s = *nv_stats_get();
    const uint64_t table_capacity = s.flowtable_capacity != 0 ? s.flowtable_capacity : kDefaultFlowCapacity;
    cJSON *data = cJSON_CreateObject();
    if (data == nullptr) return -1;
    add_u64(data, "active_flows", s.flows_active);
    add_u64(data, "capacity", table_capacity);
    add_u64(data, "pct_full", s.flows_active * 100 / table_capacity);
    const struct {
        const char *name;
        uint64_t value;
    } counters[] = {
        {"flows_created", s.flows_created},     {"flows_expired", s.flows_expired},
        {"flows_identified", s.flows_identified}, {"lookups", s.flowtable_lookups},
        {"hits", s.flowtable_hits},             {"misses", s.flowtable_misses},
        {"inserts", s.flowtable_inserts},       {"evictions", s.flowtable_evictions},
        {"expirations", s.flowtable_expirations},
    };
    for (const auto &c : counters) add_u64(data, c.name, c.value);
    if (s.flowtable_lookups > 0) add_fraction(data, "hit_rate_pct", s.flowtable_hits, s.flowtable_lookups);
    if (nv_stats_forecasting_enabled()) {
        int64_t flowtable_sec = 0;
        nv_stats_get_forecasts(nullptr, &flowtable_sec);
        cJSON_AddNumberToObject(data, "forecast_full_sec", static_cast<double>(flowtable_sec));
    }
    cJSON *lifetime = cJSON_AddObjectToObject(data, "lifetime");
    add_u64(lifetime, "retired_pending_depth", s.flowtable_retired_pending_depth);
    add_u64(lifetime, "retired_pending_high_water", s.flowtable_retired_pending_high_water);
    add_u64(lifetime, "alloc_backpressure_total", s.flowtable_alloc_backpressure_total);
    return reply_ok(data, reply, capacity) < 0 ? -1 : 0;
}

int nv_tel_cmd_show_ports(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    const nv_stats_snapshot s = *nv_stats_get();
    cJSON *data = cJSON_CreateArray();
    if (data == nullptr) return -1;
    const uint16_t ports = s.port_count < NV_STATS_PORTS ? s.port_count : NV_STATS_PORTS;
    for (uint16_t i = 0; i < ports; i++) {
        const nv_stats_port &p = s.ports[i];
        cJSON *port = cJSON_CreateObject();
        if (port == nullptr) break;
        add_u64(port, "port_id", i);
        add_u64(port, "ipackets", p.ipackets);
        add_u64(port, "opackets", p.opackets);
        add_u64(port, "imissed", p.imissed);
        add_u64(port, "rx_nombuf", p.rx_nombuf);
        add_u64(port, "ierrors", p.ierrors);
        add_u64(port, "oerrors", p.oerrors);
        cJSON_AddItemToArray(data, port);
    }
    return reply_ok(data, reply, capacity) < 0 ? -1 : 0;
}
