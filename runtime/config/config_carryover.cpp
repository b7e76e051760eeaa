#include <cstring>

#include "config/config_keys.h"
#include "config/config_sections.h"

namespace {

constexpr const char *kCarryover = "flow_table.restart_carryover";
constexpr const char *kIdleResume = "flow_table.idle_resume";
constexpr size_t kCarryoverPathCapacity = 512;

int read_carryover_path(const cJSON *section, nv_config *candidate) {
    const cJSON *path = cJSON_GetObjectItemCaseSensitive(section, "path");
    if (path == nullptr) {
        if (!candidate->carryover_enabled) return 0;
        config_key_error("flow_table.restart_carryover.path",
                         "flow_table.restart_carryover.path is required when enabled");
        return -1;
    }
    if (!cJSON_IsString(path) || path->valuestring == nullptr || path->valuestring[0] == '\0' ||
        !copy_whole(candidate->carryover_path, path->valuestring, kCarryoverPathCapacity)) {
        config_key_error("flow_table.restart_carryover.path",
                         "flow_table.restart_carryover.path must be a non-empty string shorter than %zu bytes",
                         kCarryoverPathCapacity);
        return -1;
    }
    return 0;
}

uint8_t protocol_bit(const cJSON *entry) {
    if (!cJSON_IsString(entry) || entry->valuestring == nullptr) return 0;
    if (std::strcmp(entry->valuestring, "tcp") == 0) return NV_CARRYOVER_TCP;
    if (std::strcmp(entry->valuestring, "quic") == 0) return NV_CARRYOVER_QUIC;
    if (std::strcmp(entry->valuestring, "wireguard") == 0) return NV_CARRYOVER_WIREGUARD;
    return 0;
}

int read_carryover_protocols(const cJSON *section, nv_config *candidate) {
    const cJSON *protocols = cJSON_GetObjectItemCaseSensitive(section, "protocols");
    if (protocols == nullptr) return 0;
    const char *path = "flow_table.restart_carryover.protocols";
    if (!cJSON_IsArray(protocols)) {
        config_key_error(path, "flow_table.restart_carryover.protocols must be an array");
        return -1;
    }
    uint8_t chosen = 0;
    for (const cJSON *entry = protocols->child; entry != nullptr; entry = entry->next) {
        uint8_t bit = protocol_bit(entry);
        if (bit == 0 || (chosen & bit) != 0) {
            config_key_error(path, "flow_table.restart_carryover.protocols entries must be distinct \"tcp\", "
                                   "\"quic\" or \"wireguard\"");
            return -1;
        }
        chosen |= bit;
    }
    candidate->carryover_protocols = chosen;
    return 0;
}

} /* namespace */

int parse_restart_carryover(const cJSON *flow_table, nv_config *candidate) {
    candidate->carryover_enabled = false;
    candidate->carryover_protocols = NV_CARRYOVER_TCP | NV_CARRYOVER_QUIC | NV_CARRYOVER_WIREGUARD;
    candidate->carryover_max_downtime_sec = 120;
    candidate->carryover_min_flow_age_sec = 0;
    candidate->carryover_path[0] = '\0';

    const cJSON *section = cJSON_GetObjectItemCaseSensitive(flow_table, "restart_carryover");
    if (section == nullptr) return 0;
    if (!cJSON_IsObject(section)) {
        config_key_error(kCarryover, "%s must be an object", kCarryover);
        return -1;
    }
    static constexpr const char *kKnown[] = {"enabled", "path", "protocols", "max_downtime_sec", "min_flow_age_sec"};
    warn_unknown_keys(section, kCarryover, kKnown);
    if (parse_required_bool(section, kCarryover, &candidate->carryover_enabled) != 0) return -1;
    if (read_carryover_path(section, candidate) != 0) return -1;
    if (read_carryover_protocols(section, candidate) != 0) return -1;
    if (parse_u32_range(section, kCarryover, "max_downtime_sec", 1, 86400, &candidate->carryover_max_downtime_sec) != 0)
        return -1;
    return parse_u32_range(section, kCarryover, "min_flow_age_sec", 0, 86400, &candidate->carryover_min_flow_age_sec);
}

int parse_idle_resume(const cJSON *flow_table, nv_config *candidate) {
    candidate->idle_resume_enabled = false;
    candidate->idle_resume_window_sec = 1800;

    const cJSON *section = cJSON_GetObjectItemCaseSensitive(flow_table, "idle_resume");
    if (section == nullptr) return 0;
    if (!cJSON_IsObject(section)) {
        config_key_error(kIdleResume, "%s must be an object", kIdleResume);
        return -1;
    }
    static constexpr const char *kKnown[] = {"enabled", "window_sec"};
    warn_unknown_keys(section, kIdleResume, kKnown);
    if (parse_required_bool(section, kIdleResume, &candidate->idle_resume_enabled) != 0) return -1;
    return parse_u32_range(section, kIdleResume, "window_sec", 1, 86400, &candidate->idle_resume_window_sec);
}
