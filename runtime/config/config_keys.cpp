#include "config/config_keys.h"

#include "config/config_build.h"
#include "config/config_sections.h"

namespace {

constexpr size_t kOuiPathMax = 255;

int parse_classification(const cJSON *document, nv_config *candidate) {
    const cJSON *section = cJSON_GetObjectItemCaseSensitive(document, "classification");
    if (section == nullptr) return 0;
    if (!cJSON_IsObject(section)) {
        config_key_error("classification", "classification must be an object");
        return -1;
    }
    if (parse_u32_range(section, "classification", "unidentified_packet_limit", 1, 65535,
                        &candidate->unidentified_packet_limit) != 0)
        return -1;
    return parse_u32_range(section, "classification", "partial_packet_limit", 1, 65535,
                           &candidate->partial_packet_limit);
}

uint32_t positive_or(const cJSON *section, const char *key, uint32_t fallback) {
    int value = json_get_int(section, key, 0);
    return value < 1 ? fallback : static_cast<uint32_t>(value);
}

int parse_subscriber(const cJSON *document, nv_config *candidate) {
    const cJSON *section = cJSON_GetObjectItemCaseSensitive(document, "subscriber");
    candidate->subscriber_max_entries = positive_or(section, "max_entries", 256);
    candidate->subscriber_name_max_len = positive_or(section, "name_max_len", 32);
    candidate->subscriber_device_max_len = positive_or(section, "device_max_len", 32);
    const cJSON *oui = cJSON_GetObjectItemCaseSensitive(section, "oui_db");
    if (!cJSON_IsString(oui) || oui->valuestring == nullptr) return 0;
    if (!copy_whole(candidate->oui_db, oui->valuestring, kOuiPathMax + 1)) {
        config_key_error("subscriber.oui_db", "subscriber.oui_db is longer than %zu bytes", kOuiPathMax);
        return -1;
    }
    return 0;
}

int parse_capture(const cJSON *document, nv_config *candidate) {
    const cJSON *section = cJSON_GetObjectItemCaseSensitive(document, "capture");
    if (section == nullptr) return 0;
    if (!cJSON_IsObject(section)) {
        config_key_error("capture", "capture must be an object");
        return -1;
    }
    uint32_t batch_ms = 0;
    const bool present = cJSON_GetObjectItemCaseSensitive(section, "live_batch_ms") != nullptr;
    if (parse_u32_range(section, "capture", "live_batch_ms", 0, 1000, &batch_ms) != 0) return -1;
    if (present) candidate->live_batch_ms = static_cast<int32_t>(batch_ms);
    return 0;
}

int parse_sections(const cJSON *document, nv_config *candidate) {
    candidate->version = static_cast<uint32_t>(json_get_int(document, "version", 1));
    const cJSON *engine = cJSON_GetObjectItemCaseSensitive(document, "engine");
    if (parse_engine_section(engine, candidate) != 0) return -1;
    if (parse_direction_section(document, candidate) != 0) return -1;
    if (parse_flow_table_section(document, candidate) != 0) return -1;
    if (parse_classification(document, candidate) != 0) return -1;
    if (parse_subscriber(document, candidate) != 0) return -1;
    if (parse_config_history_dir_key(engine, candidate) != 0) return -1;
    return parse_capture(document, candidate);
}

} /* namespace */

int parse_config_json(const cJSON *document, nv_config *candidate) {
    if (candidate == nullptr) return -1;
    nv_config_set_defaults(candidate);
    if (document == nullptr) return -1;
    if (parse_sections(document, candidate) == 0) return 0;
    /* Leave nothing owned behind: the caller may drop a failed candidate without cleaning it. */
    free_local_subnets(&candidate->direction);
    return -1;
}
