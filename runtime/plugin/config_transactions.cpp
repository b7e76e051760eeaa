/*
 * Configuration transactions: a reload's preview is compared with what runs, and at most one
 * plug-in's change is carried out live; anything the running plug-ins cannot take (another
 * set of plug-ins, another library, explicit-atomic state, more than one change) needs a
 * restart and is refused with its reason token.
 */
#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>

#include "dispatch_image.h"
#include "nv/nv_plugin_host.h"
#include "nv/nv_running_config.h"
#include "plugin/dependency_graph.h"
#include "plugin/plugin_host.h"
#include "plugin/plugin_registry.h"
#include "rules/net_rules_owner.h"
#include "runtime_readers.h"

namespace {

bool explicit_atomic(const nv_plugin_entry *entry) {
    return entry->descriptor->flow_state_mode == NV_PLUGIN_FLOW_STATE_EXPLICIT_ATOMIC;
}

bool loaded_library(const nv_plugin_entry *entry) {
    return entry->descriptor != nullptr && entry->id[0] != '\0' && entry->so_path[0] != '\0';
}

const cJSON *config_of(const nv_running_config_entry *entry) {
    return entry != nullptr && entry->document != nullptr ? cJSON_GetObjectItemCaseSensitive(entry->document, "config")
                                                          : nullptr;
}

bool config_equal(const nv_running_config_entry *a, const nv_running_config_entry *b) {
    const cJSON *x = config_of(a), *y = config_of(b);
    return x != nullptr && y != nullptr && cJSON_Compare(x, y, 1);
}

int refuse(char *error, size_t size, const char *token) {
    runtime_format_error(error, size, "%s", token);
    return -1;
}

} /* namespace */

int nv_plugin_validate_running_config(const nv_running_config *config, char *error, size_t size) {
    static graph_nodes nodes;
    graph_plan plan;
    return graph_build_config_plan(config, &nodes, &plan, error, size);
}

int nv_plugin_prepare_config_transaction(const nv_running_config *preview, const char *id, int subnets_changed,
                                         nv_plugin_config_plan *plan, char *error, size_t size) {
    if (plan != nullptr) std::memset(plan, 0, sizeof *plan);
    if (preview == nullptr || plan == nullptr || preview->valid == 0) return refuse(error, size, "invalid_plugin_config");
    uint32_t count = 0;
    const nv_running_config_entry *entries = nv_running_config_entries_for(preview, &count);
    for (uint32_t i = 0; i < count; i++) {
        const nv_running_config_entry *running = nv_running_config_find(entries[i].id);
        if (running != nullptr && running->order != entries[i].order)
            return refuse(error, size, "plugin_config_restart_required");
    }
    for (uint32_t i = 0; i < count; i++) {
        const nv_plugin_entry *entry = nv_plugin_find(entries[i].id);
        if (entry != nullptr && entry->descriptor != nullptr && entry->so_path[0] != '\0') continue;
        const bool pool = std::strcmp(entries[i].id, "signatures") == 0 || (entry != nullptr && entry->descriptor != nullptr && explicit_atomic(entry));
        return refuse(error, size, pool ? "flow_state_pool_restart_required" : "plugin_set_restart_required");
    }
    for (uint32_t slot = 0; slot < g_runtime_registry_count; slot++) {
        const nv_plugin_entry *entry = nv_plugin_get_registry(slot);
        if (entry == nullptr || !loaded_library(entry) || nv_running_config_find_in(preview, entry->id) != nullptr)
            continue;
        const bool pool = explicit_atomic(entry) || std::strcmp(entry->id, "signatures") == 0;
        return refuse(error, size, pool ? "flow_state_pool_restart_required" : "plugin_set_restart_required");
    }
    for (uint32_t slot = 0; slot < g_runtime_registry_count; slot++) {
        const nv_plugin_entry *entry = nv_plugin_get_registry(slot);
        if (entry == nullptr || !loaded_library(entry) || !explicit_atomic(entry)) continue;
        const nv_running_config_entry *next = nv_running_config_find_in(preview, entry->id);
        if ((id == nullptr || std::strcmp(id, entry->id) == 0) &&
            nv_plugin_runtime_entry_matches_config_identity(entry, next) == 0)
            return refuse(error, size, "flow_state_pool_restart_required");
        const bool same = config_equal(nv_running_config_find(entry->id), next) &&
                          (id != nullptr ? std::strcmp(id, entry->id) != 0 : next->enabled == entry->runtime_enabled);
        if (!same) return refuse(error, size, "flow_state_pool_restart_required");
    }
    nv_plugin_entry *changed = nullptr;
    uint32_t changes = 0;
    bool enable_changed = false, desired = false, config_changed = false;
    for (uint32_t slot = 0; slot < g_runtime_registry_count; slot++) {
        nv_plugin_entry *entry = nv_plugin_get_registry(slot);
        if (entry == nullptr || !loaded_library(entry) || explicit_atomic(entry)) continue;
        if (id != nullptr && std::strcmp(id, entry->id) != 0) continue;
        const nv_running_config_entry *next = nv_running_config_find_in(preview, entry->id);
        if (nv_plugin_runtime_entry_matches_config_identity(entry, next) == 0)
            return refuse(error, size, "plugin_set_restart_required");
        bool counts, wants, new_config;
        if (id != nullptr) {
            counts = true;
            wants = entry->runtime_enabled != 0;
            new_config = !config_equal(nv_running_config_find(entry->id), next);
        } else {
            wants = next->enabled != 0;
            new_config = !config_equal(nv_running_config_find(entry->id), next);
            counts = wants != (entry->runtime_enabled != 0) || new_config;
        }
        if (!counts) continue;
        if (changes++ == 0) {
            changed = entry;
            enable_changed = id == nullptr && wants != (entry->runtime_enabled != 0);
            desired = wants;
            config_changed = new_config;
        }
    }
    if (id != nullptr && changed == nullptr) return refuse(error, size, "plugin_not_found");
    if ((subnets_changed && changes > 0) || changes > 1) return refuse(error, size, "mixed_plugin_config_transaction");
    char graph_error[128];
    if (nv_plugin_validate_running_config(preview, graph_error, sizeof graph_error) != 0)
        return refuse(error, size, "plugin_dependency_graph_invalid");
    if (changed == nullptr) return 0;
    const bool update = changed->initialized && (id != nullptr || config_changed);
    if ((update || (id != nullptr && !changed->initialized && changed->runtime_enabled)) &&
        changed->descriptor->config_update == nullptr)
        return refuse(error, size, "plugin_config_restart_required");
    plan->present = 1;
    plan->entry = changed;
    plan->enable_changed = enable_changed ? 1 : 0;
    plan->config_update = update ? 1 : 0;
    plan->activate = id == nullptr && desired && !changed->initialized ? 1 : 0;
    plan->enable = desired ? 1 : 0;
    plan->config_changed = config_changed ? 1 : 0;
    return 0;
}

int nv_plugin_apply_config_transaction(const nv_plugin_config_plan *plan, const nv_running_config *preview,
                                       char *error, size_t size) {
    if (plan == nullptr || !plan->present) return 0;
    char *config = nv_running_config_plugin_config_json_for(preview, plan->entry->id);
    if (config == nullptr) return refuse(error, size, "invalid_plugin_config");
    const int result =
        nv_plugin_runtime_apply_prepared_config(plan->entry, config, plan->config_update, plan->activate, error, size);
    std::free(config);
    return result;
}

void nv_plugin_commit_config_transaction(const nv_plugin_config_plan *plan, const nv_running_config *config) {
    uint32_t count = 0;
    const nv_running_config_entry *entries = nv_running_config_entries_for(config, &count);
    for (uint32_t i = 0; i < count; i++) {
        nv_plugin_entry *entry = nv_plugin_find(entries[i].id);
        if (entry == nullptr) runtime_contract_violation(nullptr, "committed plugin is not loaded");
        entry->config_enabled = entries[i].enabled != 0 ? 1 : 0;
    }
    if (plan != nullptr && plan->present)
        nv_plugin_runtime_commit_prepared_config(plan->entry, plan->enable, plan->enable_changed, plan->activate);
}

int nv_plugin_runtime_apply_prepared_config(nv_plugin_entry *entry, const char *config_json, int live_update,
                                            int activate, char *error, size_t size) {
    if (entry == nullptr || config_json == nullptr || entry->descriptor == nullptr || (live_update && activate))
        return refuse(error, size, "invalid_plugin_config");
    const nv_plugin *d = entry->descriptor;
    if (live_update) {
        if (!entry->initialized || explicit_atomic(entry) || d->config_update == nullptr)
            return refuse(error, size, "plugin_config_restart_required");
        if (runtime_update_generic_config(entry, config_json) == 0) return 0;
        return refuse(error, size, entry->last_error[0] != '\0' ? entry->last_error : "plugin_config_incompatible");
    }
    if (runtime_validate_generic_process_config(entry, config_json) != 0) return refuse(error, size, entry->last_error);
    if (!activate) return 0;
    if (entry->initialized || explicit_atomic(entry)) return refuse(error, size, "plugin_config_restart_required");
    const uint8_t enabled = entry->enabled, runtime_enabled = entry->runtime_enabled;
    const uint32_t height = g_runtime_global_success_count;
    if (runtime_activate_with_app_registry(entry, config_json) != 0) {
        entry->enabled = enabled;
        entry->runtime_enabled = runtime_enabled;
        std::snprintf(entry->last_error, sizeof entry->last_error, "global_init failed");
        return refuse(error, size, "plugin_global_init_failed");
    }
    if (d->global_init != nullptr) g_runtime_global_success[g_runtime_global_success_count++] = entry;
    if (nv_plugin_runtime_init_active_workers_for_entry(entry) != 0) {
        runtime_global_success_unwind(height);
        entry->initialized = 0;
        nv_net_rules_owner_set_enabled_internal(entry->id, 0);
        entry->enabled = enabled;
        entry->runtime_enabled = runtime_enabled;
        return refuse(error, size, "plugin_thread_init_failed");
    }
    entry->enabled = enabled;
    entry->runtime_enabled = runtime_enabled;
    return 0;
}

void nv_plugin_runtime_commit_prepared_config(nv_plugin_entry *entry, int value, int reserved,
                                              int require_initialized) {
    (void)reserved;
    if (entry == nullptr || entry->descriptor == nullptr || (require_initialized && !entry->initialized))
        runtime_contract_violation(entry, "invalid prepared config commit");
    entry->enabled = entry->runtime_enabled = value != 0 ? 1 : 0;
    entry->last_error[0] = '\0';
}
