/*
 * Running commands and listing them. A call passes through the plug-in runtime's control
 * path, which decides from the current dispatch image whether the command is offered now
 * and keeps its owner from being retired until the handler has returned.
 */
#include <cstdlib>
#include <cstring>

#include "base/log_line.h"
#include "nv/nv_errno.h"
#include "nv/nv_plugin_runtime.h"
#include "registry_state.h"

namespace {

bool registered_live(const nv_telemetry *registry, const char *name) {
    for (uint32_t i = 0; i < registry->command_count; i++)
        if (registry->commands[i].live != 0 && std::strcmp(registry->commands[i].name, name) == 0) return true;
    return false;
}

int run_handler(nv_telemetry *registry, const telemetry_command &command, nv_plugin_entry *owner,
                const char *params, char *reply, size_t capacity) {
    if (owner == nullptr) return command.handler(registry, params, reply, capacity);
    nv_plugin_runtime_config_reader_lock();
    nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(owner);
    const int result = command.handler(registry, params, reply, capacity);
    nv_runtime_restore_current_plugin(previous);
    nv_plugin_runtime_config_reader_unlock();
    return result;
}

} /* namespace */

int nv_tel_build_error(char *buffer, size_t capacity, const char *code, const char *message) {
    if (buffer == nullptr || capacity == 0) return -1;
    cJSON *root = cJSON_CreateObject();
    if (root == nullptr) return -1;
    cJSON_AddStringToObject(root, "status", "error");
    cJSON *error = cJSON_CreateObject();
    if (error != nullptr) {
        cJSON_AddStringToObject(error, "code", code != nullptr ? code : "");
        cJSON_AddStringToObject(error, "message", message != nullptr ? message : "");
        cJSON_AddItemToObject(root, "error", error);
    }
    char *text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    if (text == nullptr) return -1;
    const size_t length = std::strlen(text);
    int result = -1;
    if (length < capacity) {
        std::memcpy(buffer, text, length + 1);
        result = static_cast<int>(length);
    }
    cJSON_free(text);
    return result;
}

int nv_telemetry_dispatch(nv_telemetry *registry, const char *name, const cJSON *params, char *reply, size_t capacity,
                          int *status) {
    int ignored = 0;
    int &out = status != nullptr ? *status : ignored;
    out = NV_TELEMETRY_DISPATCH_INVALID;
    if (registry == nullptr || name == nullptr || reply == nullptr || capacity == 0) return -1;
    char *param_text = nullptr;
    if (params != nullptr) {
        param_text = cJSON_PrintUnformatted(params);
        if (param_text == nullptr) return -1;
    }

    telemetry_command command;
    nv_plugin_entry *owner = nullptr;
    if (telemetry_control_enter(registry, name, &command, &owner) != 0) {
        cJSON_free(param_text);
        out = registered_live(registry, name) ? NV_TELEMETRY_DISPATCH_NOT_OFFERED : NV_TELEMETRY_DISPATCH_UNKNOWN;
        return nv_tel_build_error(reply, capacity, "UNKNOWN_COMMAND", "Command not found. Use 'show commands' for list.");
    }
    NV_LOG_DEBUG("engine", "Executing command: %s", name);
    const int result = run_handler(registry, command, owner, param_text, reply, capacity);
    telemetry_control_leave(registry);
    cJSON_free(param_text);

    if (result < 0) {
        out = NV_TELEMETRY_DISPATCH_HANDLER_FAILED;
        return nv_tel_build_error(reply, capacity, "HANDLER_ERROR", "Command execution failed");
    }
    out = NV_TELEMETRY_DISPATCH_OK;
    return static_cast<int>(strnlen(reply, capacity));
}

int nv_telemetry_operations_copy(nv_telemetry *registry, nv_telemetry_operation *operations, size_t capacity,
                                 size_t *count) {
    if (registry == nullptr || count == nullptr || (operations == nullptr && capacity != 0)) return -NV_EINVAL;
    size_t live = 0;
    for (uint32_t i = 0; i < registry->command_count; i++) live += registry->commands[i].live != 0;
    *count = live;
    if (live > capacity) return -NV_ENOSPC;

    telemetry_command probe;
    nv_plugin_entry *owner = nullptr;
    const bool entered = telemetry_control_enter(registry, "show commands", &probe, &owner) == 0;
    size_t next = 0;
    for (uint32_t i = 0; i < registry->command_count; i++) {
        const telemetry_command &command = registry->commands[i];
        if (command.live == 0) continue;
        nv_telemetry_operation &op = operations[next++];
        std::memcpy(op.name, command.name, sizeof op.name);
        std::memcpy(op.description, command.description, sizeof op.description);
        std::memcpy(op.owner, command.owner, sizeof op.owner);
        op.available = 0;
        for (uint32_t v = 0; entered && v < registry->view.count; v++)
            if (std::strcmp(registry->view.records[v].name, command.name) == 0) op.available = 1;
    }
    if (entered) telemetry_control_leave(registry);
    return 0;
}
