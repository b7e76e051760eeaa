/*
 * Hidden services: byte-buffer calls into a plug-in, reachable only while the owner is
 * loaded and active in the current dispatch image.
 */
#include <cstring>

#include "base/log_line.h"
#include "nv/nv_errno.h"
#include "nv/nv_plugin_loader.h"
#include "nv/nv_plugin_runtime.h"
#include "plugin/dispatch_image.h"
#include "registry_state.h"

namespace {

const telemetry_service *find_service(const nv_telemetry *registry, const char *name) {
    for (uint32_t i = 0; i < registry->service_count; i++)
        if (std::strcmp(registry->services[i].name, name) == 0) return &registry->services[i];
    return nullptr;
}

nv_plugin_entry *active_owner(const char *owner) {
    nv_plugin_entry *entry = nv_plugin_find(owner);
    if (entry == nullptr || entry->descriptor == nullptr || entry->initialized == 0 || !runtime_entry_is_on(entry))
        return nullptr;
    return entry;
}

} /* namespace */

int nv_telemetry_service_lookup(nv_telemetry *registry, const char *name, char *owner, size_t owner_capacity) {
    if (registry == nullptr || name == nullptr || (owner != nullptr && owner_capacity < NV_TELEMETRY_OWNER_BYTES))
        return -NV_EINVAL;
    const telemetry_service *service = find_service(registry, name);
    if (service == nullptr) return -NV_ENOENT;
    if (owner != nullptr) std::memcpy(owner, service->owner, NV_TELEMETRY_OWNER_BYTES);
    telemetry_command probe;
    nv_plugin_entry *ignored = nullptr;
    if (telemetry_control_enter(registry, "show commands", &probe, &ignored) != 0) return 0;
    const int reachable = active_owner(service->owner) != nullptr ? 1 : 0;
    telemetry_control_leave(registry);
    return reachable;
}

int nv_telemetry_call_service(nv_telemetry *registry, const char *name, const void *request, size_t request_len,
                              void *response, size_t capacity, size_t *response_len, int *handler_status) {
    if (registry == nullptr || name == nullptr || response_len == nullptr || handler_status == nullptr ||
        (request == nullptr && request_len != 0) || (response == nullptr && capacity != 0))
        return -NV_EINVAL;
    *response_len = 0;
    *handler_status = 0;
    const telemetry_service *service = find_service(registry, name);
    if (service == nullptr) return -NV_ENOENT;
    telemetry_command probe;
    nv_plugin_entry *ignored = nullptr;
    if (telemetry_control_enter(registry, "show commands", &probe, &ignored) != 0) return -NV_EAGAIN;
    std::memset(registry->view.records, 0, sizeof registry->view.records);
    registry->view.count = 0;
    registry->view.held = 0;
    nv_plugin_entry *owner = active_owner(service->owner);
    if (owner == nullptr) {
        nv_plugin_runtime_control_command_done();
        return -NV_EAGAIN;
    }
    size_t length = 0;
    nv_plugin_runtime_config_reader_lock();
    nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(owner);
    const int status = service->handler(request_len != 0 ? request : nullptr, request_len, response, capacity, &length);
    nv_runtime_restore_current_plugin(previous);
    nv_plugin_runtime_config_reader_unlock();
    nv_plugin_runtime_control_command_done();
    if (length > capacity) {
        NV_LOG_ERR("engine", "Telemetry service %s reported %zu bytes for a %zu-byte buffer", name, length, capacity);
        return -NV_EOVERFLOW;
    }
    *response_len = length;
    *handler_status = status;
    return 0;
}
