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
        uint32_t scores[NV_WELFORD_METRICS] = {};
        nv_stats_get_anomaly_scores(scores, NV_WELFORD_METRICS);
        cJSON *anomaly = cJSON_AddObjectToObject(data, "anomaly_z_x100");
        for (uint32_t i = 0; i < NV_WELFORD_METRICS; i++) add_u64(anomaly, nv_welford_metric_name(i), scores[i]);
    }
    if (nv_stats_forecasting_enabled()) {
        int64_t mempool_sec = 0, flowtable_sec = 0;
        nv_stats_get_forecasts(&mempool_sec, &flowtable_sec);
        cJSON *forecast = cJSON_AddObjectToObject(data, "forecast");
        cJSON_AddNumberToObject(forecast, "mempool_exhaust_sec", static_cast<double>(mempool_sec));
        cJSON_AddNumberToObject(forecast, "flowtable_full_sec", static_cast<double>(flowtable_sec));
    }
    cJSON *process = cJSON_AddObjectToObject(data, "process");
    add_u64(process, "cpu_pct_x100", s.cpu_pct_x100);
    add_u64(process, "rss_bytes", s.rss_bytes);
    add_u64(process, "vsz_bytes", s.vsz_bytes);
    cJSON_AddItemToObject(data, "api", build_api_status_json(registry));
    return reply_ok(data, reply, capacity) < 0 ? -1 : 0;
}
