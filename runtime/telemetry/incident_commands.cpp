/* "show incidents", "show incident-latest" and "trigger incident", over the recorder the
 * engine registers. */
#include <atomic>
#include <memory>
#include <new>

#include "command_reply.h"
#include "incident_recorder_ref.h"
#include "latency_json.h"

namespace {

std::atomic<nv_incident_recorder *> g_incident_recorder{nullptr};

constexpr const char *kNoRecorder = "incident recorder not initialized";
constexpr uint32_t kLatestSamplesShown = 20;

cJSON *error_data(const char *message) {
    cJSON *data = cJSON_CreateObject();
    if (data != nullptr) cJSON_AddStringToObject(data, "error", message);
    return data;
}

bool recorder_active(const nv_incident_recorder *recorder) { return __atomic_load_n(&recorder->active, __ATOMIC_RELAXED); }

cJSON *incident_summary_json(const nv_incident &incident) {
    cJSON *object = cJSON_CreateObject();
    if (object == nullptr) return nullptr;
    add_u64(object, "id", incident.id);
    cJSON_AddStringToObject(object, "type", nv_incident_type_name(incident.type));
    cJSON_AddStringToObject(object, "severity", nv_incident_severity_name(incident.severity));
    cJSON_AddStringToObject(object, "root_cause", incident.root_cause);
    add_u64(object, "start_ms", incident.start_ms);
    add_u64(object, "duration_ms", incident.duration_ms);
    return object;
}

} /* namespace */

void nv_tel_cmd_set_incident_recorder(nv_incident_recorder *recorder) { g_incident_recorder.store(recorder); }

nv_incident_recorder *telemetry_incident_recorder(void) { return g_incident_recorder.load(); }

int nv_tel_cmd_show_incidents(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    const nv_incident_recorder *recorder = telemetry_incident_recorder();
    if (recorder == nullptr) {
        cJSON *data = error_data(kNoRecorder);
        return data == nullptr || reply_ok(data, reply, capacity) < 0 ? -1 : 0;
    }
    nv_incident_counts counts{};
    nv_incident_recorder_read_counts(recorder, &counts);
    /* Whole incidents with their samples: too large for the stack. */
    std::unique_ptr<nv_incident[]> events(new (std::nothrow) nv_incident[NV_INCIDENT_EVENTS]);
    if (events == nullptr) return -1;
    const uint32_t count = nv_incident_recorder_get_events(recorder, events.get(), NV_INCIDENT_EVENTS);
    cJSON *data = cJSON_CreateObject();
    if (data == nullptr) return -1;
    add_u64(data, "total_incidents", counts.all_time);
    cJSON_AddBoolToObject(data, "active", counts.active != 0);
    add_u64(data, "cooldown_sec", __atomic_load_n(&recorder->cooldown_sec, __ATOMIC_RELAXED));
    static const char *const kTypes[4] = {"nic_drop", "mempool_critical", "flow_table_pressure", "manual"};
    cJSON *by_type = cJSON_AddObjectToObject(data, "count_by_type");
    for (int i = 0; i < 4; i++) add_u64(by_type, kTypes[i], counts.by_type[i]);
    cJSON *list = cJSON_AddArrayToObject(data, "events");
    for (uint32_t i = 0; i < count; i++) cJSON_AddItemToArray(list, incident_summary_json(events[i]));
    return reply_ok(data, reply, capacity) < 0 ? -1 : 0;
}

int nv_tel_cmd_show_incident_latest(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    const nv_incident_recorder *recorder = telemetry_incident_recorder();
    const nv_incident *latest = recorder != nullptr ? nv_incident_recorder_get_latest(recorder) : nullptr;
    if (latest == nullptr) {
        cJSON *data = error_data(recorder == nullptr ? kNoRecorder : "no incidents recorded");
        return data == nullptr || reply_ok(data, reply, capacity) < 0 ? -1 : 0;
    }
    const nv_incident &incident = *latest;
    cJSON *data = cJSON_CreateObject();
    if (data == nullptr) return -1;
    add_u64(data, "id", incident.id);
    cJSON_AddStringToObject(data, "type", nv_incident_type_name(incident.type));
    cJSON_AddStringToObject(data, "severity", nv_incident_severity_name(incident.severity));
    cJSON_AddStringToObject(data, "root_cause", incident.root_cause);
    add_u64(data, "start_ms", incident.start_ms);
    add_u64(data, "end_ms", incident.end_ms);
    add_u64(data, "duration_ms", incident.duration_ms);
    add_u64(data, "peak_imissed_delta", incident.peak_imissed_delta);
    add_u64(data, "min_mempool_pct_free", incident.min_mempool_pct_free);
    add_u64(data, "max_flow_table_pct_full", incident.max_flow_table_pct_full);
    add_u64(data, "n_samples", incident.n_samples);
    add_u64(data, "z_imissed_x100", incident.z_imissed_x100);
    add_u64(data, "z_mempool_x100", incident.z_mempool_x100);
    add_u64(data, "z_drop_rate_x100", incident.z_drop_rate_x100);
    cJSON *samples = cJSON_AddArrayToObject(data, "samples");
    const uint32_t shown = incident.n_samples < kLatestSamplesShown ? incident.n_samples : kLatestSamplesShown;
    for (uint32_t i = 0; i < shown; i++) {
        const nv_incident_sample &sample = incident.samples[i];
        cJSON *entry = cJSON_CreateObject();
        if (entry == nullptr) break;
        add_u64(entry, "ts", sample.ts);
        add_u64(entry, "mempool_pct_free", sample.mempool_pct_free);
        add_u64(entry, "imissed_delta", sample.imissed_delta);
        add_u64(entry, "dropped_delta", sample.dropped_delta);
        cJSON_AddItemToArray(samples, entry);
    }
    return reply_ok(data, reply, capacity) < 0 ? -1 : 0;
}

int nv_tel_cmd_trigger_incident(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    nv_incident_recorder *recorder = telemetry_incident_recorder();
    if (recorder == nullptr) return reply_error(reply, capacity, "INCIDENT_RECORDER_UNAVAILABLE", kNoRecorder);
    cJSON *data = cJSON_CreateObject();
    if (data == nullptr) return -1;
    const char *refused = !recorder->enabled ? "incident recorder disabled"
                          : recorder_active(recorder) ? "incident already active"
                                                      : nullptr;
    if (refused != nullptr) {
        cJSON_AddBoolToObject(data, "triggered", false);
        cJSON_AddStringToObject(data, "reason", refused);
    } else {
        /* The recorder opens the incident on this, its own control thread. */
        nv_incident_recorder_manual_trigger(recorder);
        cJSON_AddBoolToObject(data, "triggered", true);
    }
    return reply_ok(data, reply, capacity) < 0 ? -1 : 0;
}
