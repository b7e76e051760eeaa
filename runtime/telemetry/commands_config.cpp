/* "show config" and "show running-config": the running configuration as JSON. */
#include <algorithm>
#include <string>

#include "api_status.h"
#include "command_reply.h"
#include "nv/nv_app_conf.h"
#include "nv/nv_running_config.h"
#include "registry_state.h"

namespace {

constexpr size_t kSectionMax = 127;
constexpr const char *kConfigTooLarge = "config JSON exceeds protocol message limit";

/* The merged document of engine and plug-ins; else the loaded document of the user data. */
const cJSON *config_document(nv_telemetry *registry) {
    if (const cJSON *merged = nv_running_config_merged_json()) return merged;
    const auto *settings = static_cast<const nv_app_conf *>(registry->user_data);
    return settings != nullptr ? settings->config_json : nullptr;
}

int show_config(nv_telemetry *registry, const char *params, char *reply, size_t capacity, bool running) {
    std::string section;
    const optional_param param = decode_optional_param(params, kSectionMax, section);
    if (param == optional_param::invalid) return reply_error(reply, capacity, "INVALID_PARAM", kMalformedParam);
    const cJSON *document = config_document(registry);
    if (document == nullptr) return reply_error(reply, capacity, "CONFIG_UNAVAILABLE", "loaded config not available");
    const cJSON *chosen = document;
    if (param == optional_param::value) {
        std::replace(section.begin(), section.end(), '-', '_');
        chosen = cJSON_GetObjectItemCaseSensitive(document, section.c_str());
        if (chosen == nullptr)
            return reply_error(reply, capacity, "CONFIG_SECTION_NOT_FOUND", "config section not found");
    }
    cJSON *data = cJSON_Duplicate(chosen, 1);
    if (data == nullptr) return -1;
    if (running && param == optional_param::none && cJSON_IsObject(data)) {
        cJSON *api = build_api_status_json(registry);
        if (api == nullptr) {
            cJSON_Delete(data);
            return -1;
        }
        if (cJSON_GetObjectItemCaseSensitive(data, "api_status") != nullptr)
            cJSON_ReplaceItemInObjectCaseSensitive(data, "api_status", api);
        else
            cJSON_AddItemToObject(data, "api_status", api);
    }
    return reply_ok_or_too_large(data, reply, capacity, kConfigTooLarge);
}

} /* namespace */

int nv_tel_cmd_show_config(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    return show_config(registry, params, reply, capacity, false);
}

int nv_tel_cmd_show_running_config(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    return show_config(registry, params, reply, capacity, true);
}
