/*
 * Live configuration updates. A plug-in takes new configuration in config_update and hands
 * over the state it replaced; that state is freed by its own callback only after a grace
 * period, when no packet worker can still read it. The retirement cell of each registry slot
 * records what one running update handed over.
 */
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/log_line.h"
#include "nv/nv_plugin_host.h"
#include "nv/nv_plugin_runtime.h"
#include "nv/nv_running_config.h"
#include "plugin/plugin_host.h"
#include "runtime_context.h"
#include "runtime_readers.h"

namespace {

struct retirement_cell {
    bool armed;
    bool retired;
    void *state;
    void (*reclaim)(void *);
};

retirement_cell g_retirement[NV_PLUGIN_REGISTRY_CAPACITY];

retirement_cell &cell_of(const nv_plugin_entry *entry) { return g_retirement[entry->registry_slot]; }

} /* namespace */

bool runtime_rejection_reason_valid(const nv_plugin_config_rejection &rejection) {
    if (rejection.length == 0 || rejection.length > NV_PLUGIN_REJECTION_REASON_MAX) return false;
    for (uint32_t i = 0; i < rejection.length; i++) {
        const char c = rejection.reason[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

void nv_plugin_config_retire_state(void *state, void (*reclaim)(void *)) {
    nv_plugin_entry *entry = g_tls_config_update_entry;
    if (entry == nullptr || g_tls_config_callback != 1 || entry != g_tls_current_plugin || !cell_of(entry).armed ||
        cell_of(entry).retired)
        runtime_contract_violation(g_tls_current_plugin, "retirement outside its one armed callback cell");
    if ((state == nullptr) != (reclaim == nullptr))
        runtime_contract_violation(entry, "retired state and reclaim callback must both be null or nonnull");
    retirement_cell &cell = cell_of(entry);
    cell.state = state;
    cell.reclaim = reclaim;
    cell.retired = true;
}

int runtime_update_generic_config(nv_plugin_entry *entry, const char *config_json) {
    const nv_plugin *d = entry->descriptor;
    if (d->config_update == nullptr || d->flow_state_mode != NV_PLUGIN_FLOW_STATE_GENERIC) return -1;
    if (g_tls_runtime_reader_depth != 0 || g_tls_config_callback != 0 || g_tls_config_reader_depth != 0)
        runtime_contract_violation(entry, "config update entered from a plugin callback");
    nv_plugin_runtime_config_transaction_begin();
    if (runtime_validate_generic_process_config(entry, config_json) != 0) {
        nv_plugin_runtime_config_transaction_end();
        return -1;
    }
    int result;
    {
        std::lock_guard<std::mutex> hold(g_runtime_publisher_lock);
        retirement_cell &cell = cell_of(entry);
        if (cell.armed || cell.retired || cell.state != nullptr)
            runtime_contract_violation(entry, "retirement cell was not empty before update");
        cell.armed = true;
        nv_plugin_config_context context{};
        context.tag = -1;
        nv_plugin_config_rejection rejection{};
        g_tls_config_callback = 1;
        g_tls_config_update_entry = entry;
        nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(entry);
        const bool online = nv_plugin_runtime_app_registry_control_begin() == 0;
        result = d->config_update(config_json, &context, &rejection);
        if (online) nv_plugin_runtime_app_registry_control_end();
        nv_runtime_restore_current_plugin(previous);
        g_tls_config_update_entry = nullptr;
        g_tls_config_callback = 0;
        if (result == 0) {
            if (rejection.length != 0) runtime_contract_violation(entry, "generic updater returned an invalid success status");
            if (!cell.retired) runtime_contract_violation(entry, "successful update omitted retirement");
            runtime_grace_period();
            if (cell.state != nullptr) {
                nv_plugin_entry *before = nv_runtime_set_current_plugin_for_call(entry);
                g_tls_config_callback = 2;
                cell.reclaim(cell.state);
                g_tls_config_callback = 0;
                nv_runtime_restore_current_plugin(before);
            }
        } else if (result == 1) {
            if (!runtime_rejection_reason_valid(rejection)) runtime_contract_violation(entry, "config-update rejection reason is invalid");
            if (cell.retired) runtime_contract_violation(entry, "rejected update filled its retirement cell");
            std::snprintf(entry->last_error, sizeof entry->last_error, "%.*s", static_cast<int>(rejection.length),
                          rejection.reason);
        } else {
            runtime_contract_violation(entry, "generic updater returned an invalid success status");
        }
        cell = retirement_cell{};
    }
    nv_plugin_runtime_config_transaction_end();
    return result == 0 ? 0 : -1;
}

int nv_plugin_runtime_entry_reload_config(nv_plugin_entry *entry, const void *ignored) {
    (void)ignored;
    if (entry == nullptr || entry->descriptor == nullptr) return -1;
    const nv_plugin *d = entry->descriptor;
    if (!(entry->enabled && entry->runtime_enabled && entry->configured && entry->bundle_present) ||
        d->config_update == nullptr) {
        std::snprintf(entry->last_error, sizeof entry->last_error, "plugin is not available for config reload");
        return -1;
    }
    if (d->flow_state_mode == NV_PLUGIN_FLOW_STATE_EXPLICIT_ATOMIC) {
        std::snprintf(entry->last_error, sizeof entry->last_error, "flow_state_pool_restart_required");
        return -1;
    }
    char *config = nv_running_config_plugin_config_json(entry->id);
    const int result = runtime_activate_entry(entry, config, true);
    std::free(config);
    return result;
}
