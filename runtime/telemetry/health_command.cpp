/* "show health": one verdict from the packet-buffer pool and the incident recorder, with the
 * detectors' scores, the process's use and the HTTP API's state beside it. */
#include "api_status.h"
#include "command_reply.h"
#include "incident_recorder_ref.h"
#include "latency_json.h"
#include "nv/nv_stats.h"

namespace {

const char *health_name(uint64_t pct_free, bool incident_active) {
    if (pct_free < 5) return "critical";
    if (pct_free < 10) return "warning";
    return incident_active ? "warning" : "ok";
}

} /* namespace */

int nv_tel_cmd_show_health(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)params;
    const nv_stats_snapshot s = *nv_stats_get();
    const uint64_t pct_free = s.mempool_total == 0 ? 100 : uint64_t(s.mempool_avail) * 100 / s.mempool_total;
    nv_incident_counts incidents{};
    nv_incident_recorder_read_counts(telemetry_incident_recorder(), &incidents);
    const bool incident_active = incidents.active != 0;
    bool nic_drops = false;
    for (uint16_t i = 0; i < s.port_count && i < NV_STATS_PORTS; i++) nic_drops = nic_drops || s.ports[i].imissed > 0;
    cJSON *data = cJSON_CreateObject();
    if (data == nullptr) return -1;
    cJSON_AddStringToObject(data, "health", health_name(pct_free, incident_active));
    add_u64(data, "uptime_seconds", s.uptime_seconds);
    add_u64(data, "mempool_pct_free", pct_free);
    cJSON_AddBoolToObject(data, "incident_active", incident_active);
    cJSON_AddBoolToObject(data, "nic_drops_detected", nic_drops);
    if (nv_stats_welford_enabled()) {
        static const char *const kScores[6] = {"mempool_pct_free", "flow_table_pct_full", "delta_imissed",
                                               "delta_rx_nombuf",  "drop_rate",           "eviction_rate"};
        double scores[6] = {};
        nv_stats_get_anomaly_scores(scores, 6);
        cJSON *anomaly = cJSON_AddObjectToObject(data, "anomaly_z_x100");
        for (int i = 0; i < 6; i++)
            cJSON_AddNumberToObject(anomaly, kScores[i], static_cast<double>(static_cast<int64_t>(scores[i] * 100.0)));
    }
    cJSON *process = cJSON_AddObjectToObject(data, "process");
    add_u64(process, "cpu_pct_x100", s.cpu_pct_x100);
    add_u64(process, "rss_bytes", s.rss_bytes);
    add_u64(process, "vsz_bytes", s.vsz_bytes);
    cJSON_AddItemToObject(data, "api", build_api_status_json(registry));
    return reply_ok(data, reply, capacity) < 0 ? -1 : 0;
}
