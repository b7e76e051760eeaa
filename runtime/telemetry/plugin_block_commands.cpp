/* "show dhcp-plugin-stats" and "show dns-plugin-stats": the modules' blocks in full, an empty
 * data object while a module is not loaded. */
#include "command_reply.h"
#include "latency_json.h"
#include "plugin_blocks.h"

namespace {

struct named_u64 {
    const char *name;
    uint64_t value;
};

template <size_t N> cJSON *counters_json(const named_u64 (&counters)[N]) {
    cJSON *object = cJSON_CreateObject();
    if (object == nullptr) return nullptr;
    for (const auto &c : counters) add_u64(object, c.name, c.value);
    return object;
}

cJSON *dhcp_json(const dhcp_block &d) {
    cJSON *data = cJSON_CreateObject();
    if (data == nullptr) return nullptr;
    cJSON_AddItemToObject(data, "leases",
                          counters_json({{"active", d.leases_active},
                                         {"bound", d.leases_bound},
                                         {"offered", d.leases_offered},
                                         {"max", d.leases_max}}));
    cJSON_AddItemToObject(data, "messages",
                          counters_json({{"discovers_total", d.discovers},
                                         {"offers_total", d.offers},
                                         {"requests_total", d.requests},
                                         {"acks_total", d.acks},
                                         {"naks_total", d.naks},
                                         {"releases_total", d.releases},
                                         {"unicast_requests_total", d.unicast_requests},
                                         {"pool_exhausted_total", d.pool_exhausted},
                                         {"ignored_other_server_total", d.ignored_other_server},
                                         {"invalid_requests_total", d.invalid_requests}}));
    cJSON_AddItemToObject(data, "dedup",
                          counters_json({{"discover", d.dedup_suppressed[0]}, {"request", d.dedup_suppressed[1]}, {"release", d.dedup_suppressed[2]}}));
    cJSON_AddItemToObject(data, "arp",
                          counters_json({{"requests_total", d.arp_requests},
                                         {"replies_total", d.arp_replies},
                                         {"dedup_suppressed_total", d.arp_dedup_suppressed},
                                         {"ack_waiting_for_arp", d.ack_waiting_for_arp},
                                         {"ack_to_gateway_arp_expired_total", d.ack_to_gateway_arp_expired}}));
    cJSON_AddItemToObject(data, "tx_failures",
                          counters_json({{"offer", d.tx_failures[0]},
                                         {"ack", d.tx_failures[1]},
                                         {"nak", d.tx_failures[2]},
                                         {"arp", d.arp_tx_failures}}));
    cJSON_AddItemToObject(data, "correlation",
                          counters_json({{"overwrites_total", d.correlation_overwrites},
                                         {"table_high_water", d.correlation_table_high_water}}));
    static const char *const kPhases[4] = {"offer_service", "ack_service", "handshake", "ack_to_gateway_arp"};
    cJSON *latency = cJSON_AddObjectToObject(data, "latency_ms");
    for (int i = 0; i < 4; i++)
        cJSON_AddItemToObject(latency, kPhases[i], build_latency_histogram_json(d.latency[i], kPhaseLatencyBounds));
    cJSON_AddItemToObject(data, "bringup", build_bringup_summary_json(true));
    return data;
}

cJSON *dns_json(const dns_block &d) {
    cJSON *data = cJSON_CreateObject();
    if (data == nullptr) return nullptr;
    cJSON_AddItemToObject(data, "traffic",
                          counters_json({{"queries_intercepted_total", d.intercepted},
                                         {"queries_passthrough_total", d.passthrough},
                                         {"responses_rewritten_total", d.responses_rewritten},
                                         {"responses_unmatched_total", d.responses_unmatched}}));
    cJSON_AddItemToObject(data, "pending",
                          counters_json({{"queries", d.pending_queries},
                                         {"high_water", d.pending_queries_high_water},
                                         {"timeouts_total", d.timeouts}}));
    cJSON_AddItemToObject(data, "rcode", build_rcode_json(d));
    cJSON_AddItemToObject(data, "tx_failures",
                          counters_json({{"upstream", d.tx_failures[0]}, {"client", d.tx_failures[1]}}));
    cJSON_AddItemToObject(data, "correlation", counters_json({{"overwrites_total", d.correlation_overwrites}}));
    cJSON *latency = cJSON_AddObjectToObject(data, "latency_ms");
    cJSON_AddItemToObject(latency, "upstream_rtt", build_latency_histogram_json(d.upstream_rtt, kPhaseLatencyBounds));
    return data;
}

} /* namespace */

int nv_tel_cmd_show_dhcp_plugin_stats(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    dhcp_block block{};
    cJSON *data = read_dhcp_block(block) ? dhcp_json(block) : cJSON_CreateObject();
    if (data == nullptr) return -1;
    return reply_ok(data, reply, capacity) < 0 ? -1 : 0;
}

int nv_tel_cmd_show_dns_plugin_stats(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    dns_block block{};
    cJSON *data = read_dns_block(block) ? dns_json(block) : cJSON_CreateObject();
    if (data == nullptr) return -1;
    return reply_ok(data, reply, capacity) < 0 ? -1 : 0;
}
