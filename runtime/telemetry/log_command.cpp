/* "show log": the capture input's recent health changes. */
#include "command_reply.h"
#include "latency_json.h"
#include "nv/nv_stats.h"

int nv_tel_cmd_show_log(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    nv_stats_input_log_entry entries[NV_STATS_INPUT_LOG_ENTRIES];
    const uint32_t count = nv_stats_input_log(entries, NV_STATS_INPUT_LOG_ENTRIES);
    cJSON *data = cJSON_CreateObject();
    if (data == nullptr) return -1;
    cJSON *list = cJSON_AddArrayToObject(data, "entries");
    for (uint32_t i = 0; i < count; i++) {
        const nv_stats_input_log_entry &e = entries[i];
        cJSON *entry = cJSON_CreateObject();
        if (entry == nullptr) break;
        add_u64(entry, "time_ms", e.time_ms);
        cJSON_AddStringToObject(entry, "level", e.state == NV_INPUT_HEALTH_CLEAN ? "info" : "warning");
        cJSON_AddStringToObject(entry, "topic", "capture");
        cJSON_AddStringToObject(entry, "state", nv_input_health_name(e.state));
        cJSON_AddStringToObject(entry, "input_source", nv_input_source_name(e.source));
        add_u64(entry, "loss_ppm", e.loss_ppm);
        add_u64(entry, "window_ms", e.window_ms);
        add_u64(entry, "window_received", e.window_received);
        add_u64(entry, "window_dropped", e.window_dropped);
        cJSON_AddStringToObject(entry, "message", e.message);
        cJSON_AddItemToArray(list, entry);
    }
    return reply_ok_or_too_large(data, reply, capacity, kTooLargeResponse);
}
