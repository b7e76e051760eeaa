#include <cstring>

#include "config/config_keys.h"
#include "config/config_sections.h"

namespace {

constexpr size_t kFolderMax = 255;

uint32_t non_negative(int value) { return value < 0 ? 0u : static_cast<uint32_t>(value); }

void read_name(const cJSON *engine, nv_config *candidate) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(engine, "name");
    if (!cJSON_IsString(item) || item->valuestring == nullptr || item->valuestring[0] == '\0') return;
    size_t length = strnlen(item->valuestring, sizeof candidate->name - 1);
    std::memcpy(candidate->name, item->valuestring, length);
    candidate->name[length] = '\0';
}

void read_incident_recorder(const cJSON *engine, nv_config *candidate) {
    const cJSON *recorder = cJSON_GetObjectItemCaseSensitive(engine, "incident_recorder");
    if (recorder == nullptr) {
        candidate->incident_recorder_enabled = true;
        candidate->incident_cooldown_sec = 30;
        return;
    }
    candidate->incident_recorder_enabled = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(recorder, "enabled"));
    int cooldown = json_get_int(recorder, "cooldown_sec", 30);
    candidate->incident_cooldown_sec = cooldown < 1 ? 30u : static_cast<uint32_t>(cooldown);
}

/* Detectors are on unless their section says otherwise: a missing "enabled" keeps them on. */
bool detector_enabled(const cJSON *section) {
    const cJSON *enabled = cJSON_GetObjectItemCaseSensitive(section, "enabled");
    return enabled == nullptr || cJSON_IsTrue(enabled);
}

void read_detectors(const cJSON *engine, nv_config *candidate) {
    const cJSON *welford = cJSON_GetObjectItemCaseSensitive(engine, "welford");
    candidate->welford_enabled = welford == nullptr || detector_enabled(welford);
    candidate->welford_warmup_samples = non_negative(json_get_int(welford, "warmup_samples", 0));
    candidate->welford_alarm_z_x100 = non_negative(json_get_int(welford, "alarm_z_x100", 0));

    const cJSON *forecasting = cJSON_GetObjectItemCaseSensitive(engine, "forecasting");
    candidate->forecasting_enabled = forecasting == nullptr || detector_enabled(forecasting);
    candidate->forecasting_warmup_samples = non_negative(json_get_int(forecasting, "warmup_samples", 0));
    candidate->forecast_horizon_sec = non_negative(json_get_int(forecasting, "forecast_horizon_sec", 0));
}

int read_plugin_trust(const cJSON *engine, nv_config *candidate) {
    const cJSON *trust = cJSON_GetObjectItemCaseSensitive(engine, "plugin_trust");
    if (trust == nullptr) return 0;
    const cJSON *mode = cJSON_GetObjectItemCaseSensitive(trust, "mode");
    if (!cJSON_IsString(mode) || mode->valuestring == nullptr || mode->valuestring[0] == '\0') {
        config_key_error("engine.plugin_trust.mode", "engine.plugin_trust.mode must be 'strict' or 'permissive'");
        return -1;
    }
    if (std::strcmp(mode->valuestring, "strict") == 0) {
        candidate->plugin_trust_strict = true;
    } else if (std::strcmp(mode->valuestring, "permissive") == 0) {
        candidate->plugin_trust_strict = false;
    } else {
        config_key_error("engine.plugin_trust.mode",
                         "Invalid engine.plugin_trust.mode '%s' (expected 'strict' or 'permissive')",
                         mode->valuestring);
        return -1;
    }
    return 0;
}

int read_folder(const cJSON *engine, const char *key, const char *path, char *destination) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(engine, key);
    if (!cJSON_IsString(item) || item->valuestring == nullptr) return 0;
    if (!copy_whole(destination, item->valuestring, kFolderMax + 1)) {
        config_key_error(path, "%s is longer than %zu bytes", path, kFolderMax);
        return -1;
    }
    return 0;
}

} /* namespace */

int parse_engine_section(const cJSON *engine, nv_config *candidate) {
    read_backend_id(engine, candidate);
    if (!cJSON_IsObject(engine)) {
        /* Without an engine section the incident recorder stays off. */
        candidate->incident_recorder_enabled = false;
        candidate->incident_cooldown_sec = 0;
        return 0;
    }
    read_name(engine, candidate);
    candidate->stats_interval_sec = static_cast<uint32_t>(json_get_int(engine, "stats_interval_sec", 10));
    candidate->mempool_size = non_negative(json_get_int(engine, "mempool_size", 0));
    read_incident_recorder(engine, candidate);
    read_detectors(engine, candidate);
    if (read_plugin_trust(engine, candidate) != 0) return -1;
    if (cJSON_GetObjectItemCaseSensitive(engine, "plugin_dirs") != nullptr) {
        config_key_error("engine.plugin_dirs", "engine.plugin_dirs is no longer supported; use engine.plugin_root and "
                                               "engine.plugin_override_root");
        return -1;
    }
    if (read_folder(engine, "plugin_root", "engine.plugin_root", candidate->plugin_root) != 0) return -1;
    if (read_folder(engine, "plugin_override_root", "engine.plugin_override_root", candidate->plugin_override_root) !=
        0)
        return -1;
    return 0;
}

int parse_config_history_dir_key(const cJSON *engine, nv_config *candidate) {
    if (!cJSON_IsObject(engine)) return 0;
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(engine, "config_history_dir");
    if (item == nullptr) return 0;
    if (!cJSON_IsString(item) || item->valuestring == nullptr || item->valuestring[0] == '\0') {
        config_key_error("engine.config_history_dir", "engine.config_history_dir must be a non-empty string");
        return -1;
    }
    if (!copy_whole(candidate->config_history_dir, item->valuestring, kFolderMax + 1)) {
        config_key_error("engine.config_history_dir", "engine.config_history_dir is longer than %zu bytes", kFolderMax);
        return -1;
    }
    return 0;
}
