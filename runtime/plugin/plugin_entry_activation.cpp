/*
 * Switching one entry on: its event ids and dependencies are checked, its global state is
 * created once (global_init) and recorded for clean-up, and it is initialised on every worker
 * that already runs. Also the process-state check every activation runs first.
 */
#include <cstdlib>
#include <cstring>

#include "base/log_line.h"
#include "dispatch_image.h"
#include "nv/nv_plugin_host.h"
#include "nv/nv_plugin_runtime.h"
#include "nv/nv_running_config.h"
#include "plugin/plugin_host.h"
#include "plugin/plugin_registry.h"
#include "runtime_context.h"
#include "rules/net_rules_owner.h"
#include "runtime_readers.h"

namespace {

void set_last_error(nv_plugin_entry *entry, const char *format, const char *text) {
    std::snprintf(entry->last_error, sizeof entry->last_error, format, text);
}

bool events_valid(nv_plugin_entry *entry) {
    const int32_t *ids = nv_plugin_entry_subscribes(entry);
    if (ids == nullptr) return true;
    for (; *ids != -1; ids++)
        if (*ids < 0 || *ids > 12) {
            NV_LOG_ERR("engine", "Plugin %s declares invalid event id %d", entry->id, *ids);
            std::snprintf(entry->last_error, sizeof entry->last_error, "invalid event id %d", *ids);
            return false;
        }
    return true;
}

bool dependencies_available(nv_plugin_entry *entry) {
    const char *const *requires_ = nv_plugin_entry_requires(entry);
    if (requires_ == nullptr) return true;
    for (; *requires_ != nullptr; requires_++) {
        char id[NV_PLUGIN_ID_MAX + 1];
        if (nv_plugin_runtime_parse_dependency(*requires_, id) != 0) {
            NV_LOG_ERR("engine", "Plugin %s has invalid dependency '%s'", entry->id, *requires_);
            set_last_error(entry, "invalid dependency '%s'", *requires_);
            return false;
        }
        const nv_running_config_entry *configured = nv_running_config_find(id);
        const nv_plugin_entry *dependency = nv_plugin_find(id);
        if (configured == nullptr || configured->enabled == 0 || dependency == nullptr ||
            !runtime_entry_is_on(dependency)) {
            NV_LOG_ERR("engine", "Plugin %s requires missing or disabled plugin %s", entry->id, id);
            set_last_error(entry, "dependency unavailable: %s", id);
            return false;
        }
    }
    return true;
}

} /* namespace */

int runtime_validate_generic_process_config(nv_plugin_entry *entry, const char *config_json) {
    if (entry == nullptr || entry->descriptor == nullptr) return -1;
    const nv_plugin *d = entry->descriptor;
    if (d->flow_state_mode == NV_PLUGIN_FLOW_STATE_EXPLICIT_ATOMIC || d->process_state_validate_config == nullptr)
        return 0;
    if (config_json == nullptr) return -1;
    nv_plugin_runtime_config_transaction_begin();
    if (g_tls_config_callback != 0)
        runtime_contract_violation(entry, "process-state validator entered with a retirement");
    nv_plugin_config_context context{};
    context.tag = -1;
    nv_plugin_config_rejection rejection{};
    g_tls_config_callback = 1;
    g_tls_config_update_entry = entry;
    nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(entry);
    const bool control_online = nv_plugin_runtime_app_registry_control_begin() == 0;
    const int result = d->process_state_validate_config(config_json, &context, &rejection);
    if (control_online) nv_plugin_runtime_app_registry_control_end();
    nv_runtime_restore_current_plugin(previous);
    g_tls_config_update_entry = nullptr;
    g_tls_config_callback = 0;
    if (result == 1) {
        if (!runtime_rejection_reason_valid(rejection)) runtime_contract_violation(entry, "process-state config rejection reason is invalid");
        std::snprintf(entry->last_error, sizeof entry->last_error, "%.*s", static_cast<int>(rejection.length),
                      rejection.reason);
    } else if (result != 0 || rejection.length != 0) {
        runtime_contract_violation(entry, "process-state validator returned an invalid status");
    }
    nv_plugin_runtime_config_transaction_end();
    return result == 0 ? 0 : -1;
}

int runtime_activate_with_app_registry(nv_plugin_entry *entry, const char *config_json) {
    const bool online = nv_plugin_runtime_app_registry_control_begin() == 0;
    nv_net_rules_owner_set_enabled_internal(entry->id, 1);
    const int result = nv_plugin_activate(entry, config_json);
    if (result != 0) nv_net_rules_owner_set_enabled_internal(entry->id, 0);
    if (online) nv_plugin_runtime_app_registry_control_end();
    return result;
}

void runtime_global_cleanup_entry(nv_plugin_entry *entry) {
    const nv_plugin *d = entry->descriptor;
    if (d->global_cleanup == nullptr) runtime_contract_violation(entry, "global success has no cleanup hook");
    nv_plugin_log_unloading(entry->id, nv_plugin_entry_main_stage(entry), nv_plugin_entry_version(entry),
                            entry->so_path);
    nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(entry);
    d->global_cleanup();
    nv_runtime_restore_current_plugin(previous);
    entry->initialized = 0;
    nv_net_rules_owner_set_enabled_internal(entry->id, 0);
}

void runtime_global_success_unwind(uint32_t height) {
    while (g_runtime_global_success_count > height)
        runtime_global_cleanup_entry(g_runtime_global_success[--g_runtime_global_success_count]);
}

bool runtime_global_success_remove(nv_plugin_entry *entry) {
    for (uint32_t i = 0; i < g_runtime_global_success_count; i++)
        if (g_runtime_global_success[i] == entry) {
            std::memmove(&g_runtime_global_success[i], &g_runtime_global_success[i + 1],
                         (g_runtime_global_success_count - i - 1) * sizeof g_runtime_global_success[0]);
            g_runtime_global_success_count--;
            return true;
        }
    return false;
}

int runtime_activate_entry(nv_plugin_entry *entry, const char *config_json, bool run_config_update) {
    if (!events_valid(entry) || !dependencies_available(entry)) return -1;
    const uint32_t height = g_runtime_global_success_count;
    const bool was_initialized = entry->initialized != 0;
    if (!was_initialized) {
        if (runtime_validate_generic_process_config(entry, config_json) != 0) return -1;
        if (runtime_activate_with_app_registry(entry, config_json) != 0) {
            std::snprintf(entry->last_error, sizeof entry->last_error, "global_init failed");
            return -1;
        }
        if (entry->descriptor->global_init != nullptr) {
            if (g_runtime_global_success_count >= NV_PLUGIN_REGISTRY_CAPACITY)
                runtime_contract_violation(entry, "global-init success stack overflow");
            g_runtime_global_success[g_runtime_global_success_count++] = entry;
        }
    } else if (run_config_update && entry->descriptor->config_update != nullptr &&
               runtime_update_generic_config(entry, config_json) != 0) {
        NV_LOG_ERR("engine", "Plugin %s config_update failed", entry->id);
        if (entry->last_error[0] == '\0')
            std::snprintf(entry->last_error, sizeof entry->last_error, "config_update failed");
        return -1;
    }
    if (nv_plugin_runtime_init_active_workers_for_entry(entry) != 0) {
        if (was_initialized) return -1;
        runtime_global_success_unwind(height);
        entry->initialized = 0;
        nv_net_rules_owner_set_enabled_internal(entry->id, 0);
        return -1;
    }
    entry->enabled = entry->runtime_enabled = entry->configured = 1;
    entry->bundle_present = 1;
    entry->last_error[0] = '\0';
    return 0;
}

int nv_plugin_runtime_entry_set_enabled_raw(nv_plugin_entry *entry, int value) {
    if (entry == nullptr || entry->id[0] == '\0') return -1;
    if (value == 0) {
        entry->enabled = entry->runtime_enabled = 0;
        return 0;
    }
    if (!entry->configured || !entry->bundle_present) {
        std::snprintf(entry->last_error, sizeof entry->last_error, "plugin is not available for activation");
        return -1;
    }
    const bool builtin = entry->so_path[0] == '\0';
    char *config = builtin ? nullptr : nv_running_config_plugin_config_json(entry->id);
    const bool update = entry->initialized && entry->descriptor->flow_state_mode == NV_PLUGIN_FLOW_STATE_GENERIC;
    const int result = runtime_activate_entry(entry, config, update);
    std::free(config);
    return result;
}

int nv_plugin_runtime_entry_set_enabled(nv_plugin_entry *entry, int value) {
    return nv_plugin_runtime_entry_set_enabled_raw(entry, value);
}
