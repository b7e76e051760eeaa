/*
 * Adding commands and services: the engine's own at creation, a plug-in's only inside the
 * builder scope its telemetry_init runs in, on that thread. Rollback removes a plug-in's
 * entries again, which works only from the end of the table, newest plug-in first.
 */
#include <cstdlib>
#include <cstring>

#include "base/log_line.h"
#include "nv/nv_errno.h"
#include "nv/nv_plugin_loader.h"
#include "nv/nv_plugin_runtime.h"
#include "registry_state.h"

namespace {

bool text_fits(const char *text, size_t bytes) { return text != nullptr && text[0] != '\0' && strnlen(text, bytes) < bytes; }

void copy_text(char *field, size_t bytes, const char *text) {
    std::memset(field, 0, bytes);
    if (text != nullptr) std::memcpy(field, text, strnlen(text, bytes - 1));
}

int reserve_service(nv_telemetry *registry, const char *owner, const char *name, nv_telemetry_service_fn handler) {
    if (!text_fits(owner, NV_TELEMETRY_OWNER_BYTES) || !text_fits(name, NV_TELEMETRY_NAME_BYTES) || handler == nullptr)
        return -NV_EINVAL;
    for (uint32_t i = 0; i < registry->service_count; i++)
        if (std::strcmp(registry->services[i].name, name) == 0) {
            NV_LOG_ERR("engine", "Duplicate telemetry service name: %s", name);
            return -NV_EEXIST;
        }
    if (registry->service_count >= NV_TELEMETRY_MAX_SERVICES) {
        NV_LOG_ERR("engine", "Telemetry service table full");
        return -NV_ENOSPC;
    }
    telemetry_service &service = registry->services[registry->service_count++];
    copy_text(service.name, sizeof service.name, name);
    copy_text(service.owner, sizeof service.owner, owner);
    service.handler = handler;
    NV_LOG_DEBUG("engine", "Registered hidden service: %s (owner=%s)", name, owner);
    return 0;
}

bool entry_is_callable(const nv_plugin_entry *entry) {
    return entry != nullptr && entry->descriptor != nullptr && entry->id[0] != '\0' &&
           nv_runtime_current_plugin() == entry;
}

/* The scope's plug-in id when a registration may go ahead now, else null. */
const char *scope_owner(nv_telemetry *registry) {
    if (registry == nullptr || !registry->scope.open || !pthread_equal(registry->scope.thread, pthread_self()))
        return nullptr;
    return entry_is_callable(registry->scope.entry) ? registry->scope.entry->id : nullptr;
}

void remember(nv_telemetry *registry, int result) {
    if (result != 0 && registry->scope.first_error == 0) registry->scope.first_error = result;
}

} /* namespace */

int telemetry_reserve_command(nv_telemetry *registry, const char *owner, const char *name,
                              nv_telemetry_command_fn handler, const char *description) {
    if (!text_fits(owner, NV_TELEMETRY_OWNER_BYTES) || !text_fits(name, NV_TELEMETRY_NAME_BYTES) || handler == nullptr ||
        (description != nullptr && strnlen(description, NV_TELEMETRY_DESCRIPTION_BYTES) >= NV_TELEMETRY_DESCRIPTION_BYTES))
        return -NV_EINVAL;
    for (uint32_t i = 0; i < registry->command_count; i++)
        if (std::strcmp(registry->commands[i].name, name) == 0) {
            NV_LOG_ERR("engine", "Duplicate telemetry command name: %s", name);
            return -NV_EEXIST;
        }
    if (registry->command_count >= NV_TELEMETRY_MAX_COMMANDS) {
        NV_LOG_ERR("engine", "Command table full");
        return -NV_ENOSPC;
    }
    telemetry_command &command = registry->commands[registry->command_count++];
    copy_text(command.name, sizeof command.name, name);
    copy_text(command.description, sizeof command.description, description);
    copy_text(command.owner, sizeof command.owner, owner);
    command.handler = handler;
    command.live = 1;
    NV_LOG_DEBUG("engine", "Registered command: %s (owner=%s)", name, owner);
    return 0;
}

int nv_telemetry_command_builder_begin(nv_telemetry *registry, nv_plugin_entry *entry) {
    if (registry == nullptr || registry->scope.open || !entry_is_callable(entry)) return -1;
    registry->scope.entry = entry;
    registry->scope.thread = pthread_self();
    registry->scope.open = true;
    registry->scope.first_error = 0;
    return 0;
}

int nv_telemetry_register_command(nv_telemetry *registry, const char *name, nv_telemetry_command_fn handler,
                                  const char *description) {
    const char *owner = scope_owner(registry);
    if (owner == nullptr) return -1;
    const int result = telemetry_reserve_command(registry, owner, name, handler, description);
    remember(registry, result);
    return result;
}

int nv_telemetry_register_service(nv_telemetry *registry, const char *name, nv_telemetry_service_fn handler) {
    const char *owner = scope_owner(registry);
    if (owner == nullptr) return -1;
    const int result = reserve_service(registry, owner, name, handler);
    remember(registry, result);
    return result;
}

int nv_telemetry_command_builder_end(nv_telemetry *registry, nv_plugin_entry *entry) {
    if (registry == nullptr || !registry->scope.open || registry->scope.entry != entry || !entry_is_callable(entry) ||
        !pthread_equal(registry->scope.thread, pthread_self())) {
        NV_LOG_ERR("engine", "Telemetry command builder ended outside its exact callback scope");
        std::abort();
    }
    registry->scope.open = false;
    registry->scope.entry = nullptr;
    return registry->scope.first_error;
}

int nv_telemetry_unregister_commands(nv_telemetry *registry, const char *owner) {
    if (registry == nullptr || owner == nullptr) return 0;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < registry->service_count; i++)
        if (std::strcmp(registry->services[i].owner, owner) != 0) registry->services[kept++] = registry->services[i];
    std::memset(&registry->services[kept], 0, (registry->service_count - kept) * sizeof registry->services[0]);
    registry->service_count = kept;

    uint32_t first = registry->command_count;
    for (uint32_t i = 0; i < registry->command_count; i++)
        if (std::strcmp(registry->commands[i].owner, owner) == 0) {
            first = i;
            break;
        }
    for (uint32_t i = first; i < registry->command_count; i++)
        if (std::strcmp(registry->commands[i].owner, owner) != 0) {
            NV_LOG_ERR("engine", "Telemetry command rollback violated reverse builder order");
            std::abort();
        }
    const uint32_t removed = registry->command_count - first;
    std::memset(&registry->commands[first], 0, removed * sizeof registry->commands[0]);
    registry->command_count = first;
    return static_cast<int>(removed);
}
