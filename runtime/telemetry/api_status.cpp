/* The HTTP API's status object of "show health" and "show running-config". */
#include "api_status.h"

#include <cstring>
#include <string>

#include "registry_state.h"

namespace {

const char *listener_state_name(uint32_t state) {
    switch (state) {
    case NV_API_LISTENER_DISABLED: return "disabled";
    case NV_API_LISTENER_RUNNING: return "running";
    case NV_API_LISTENER_FAILED: return "failed";
    default: return "unknown";
    }
}

} /* namespace */

cJSON *build_api_listener_json(const nv_api_listener_status *listener) {
    cJSON *object = cJSON_CreateObject();
    if (object == nullptr) return nullptr;
    cJSON_AddStringToObject(object, "state", listener_state_name(listener->state));
    if (listener->state == NV_API_LISTENER_FAILED) {
        if (listener->stage != nullptr) cJSON_AddStringToObject(object, "stage", listener->stage);
        cJSON_AddNumberToObject(object, "error", listener->error);
        cJSON_AddStringToObject(object, "reason", std::strerror(listener->error));
    }
    return object;
}

cJSON *build_api_status_json(nv_telemetry *registry) {
    cJSON *object = cJSON_CreateObject();
    if (object == nullptr) return nullptr;
    if (registry == nullptr || registry->api_status == nullptr) {
        cJSON_AddStringToObject(object, "service", "not_started");
        return object;
    }
    nv_api_status status;
    std::memset(&status, 0, sizeof status);
    registry->api_status(registry->api_context, &status);
    status.message[sizeof status.message - 1] = '\0';
    cJSON_AddStringToObject(object, "service", "started");
    cJSON_AddStringToObject(object, "desired_generation", std::to_string(status.desired_generation).c_str());
    if (status.active_generation != 0)
        cJSON_AddStringToObject(object, "active_generation", std::to_string(status.active_generation).c_str());
    else
        cJSON_AddNullToObject(object, "active_generation");
    cJSON_AddNumberToObject(object, "error", status.error);
    if (status.message[0] != '\0') cJSON_AddStringToObject(object, "message", status.message);
    cJSON *listeners = cJSON_AddObjectToObject(object, "listeners");
    cJSON_AddItemToObject(listeners, "local", build_api_listener_json(&status.local));
    cJSON_AddItemToObject(listeners, "https", build_api_listener_json(&status.https));
    return object;
}
