/*
 * Switching one plug-in on or off while the engine runs: refused while a dependency is not
 * running or running plug-ins still depend on it; otherwise a new dispatch image goes out,
 * and a plug-in that was never initialised is activated first.
 */
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "dispatch_image.h"
#include "nv/nv_plugin_host.h"
#include "nv/nv_plugin_runtime.h"
#include "nv/nv_running_config.h"
#include "plugin/dependency_graph.h"
#include "plugin/plugin_host.h"
#include "plugin/plugin_registry.h"
#include "rules/net_rules_owner.h"
#include "runtime_readers.h"

namespace {

/* Activation of an entry that was never initialised, under the publisher lock. */
int activate_uninitialised(nv_plugin_entry *entry, char *error, size_t size) {
    char *config = nv_running_config_plugin_config_json(entry->id);
    if (config == nullptr) {
        std::snprintf(entry->last_error, sizeof entry->last_error, "plugin has no committed config");
        runtime_format_error(error, size, "invalid_plugin_config");
        return -1;
    }
    if (runtime_validate_generic_process_config(entry, config) != 0) {
        std::free(config);
        runtime_format_error(error, size, "%s", entry->last_error);
        return -1;
    }
    const uint32_t height = g_runtime_global_success_count;
    const int activated = runtime_activate_with_app_registry(entry, config);
    std::free(config);
    if (activated != 0) {
        std::snprintf(entry->last_error, sizeof entry->last_error, "global_init failed");
        runtime_format_error(error, size, "plugin_global_init_failed");
        return -1;
    }
    if (entry->descriptor->global_init != nullptr)
        g_runtime_global_success[g_runtime_global_success_count++] = entry;
    if (nv_plugin_runtime_init_active_workers_for_entry(entry) != 0) {
        runtime_global_success_unwind(height);
        entry->initialized = 0;
        entry->enabled = entry->runtime_enabled = 0;
        nv_net_rules_owner_set_enabled_internal(entry->id, 0);
        std::snprintf(entry->last_error, sizeof entry->last_error, "thread_init failed");
        runtime_format_error(error, size, "plugin_thread_init_failed");
        return -1;
    }
    return 0;
}

int transition_locked(nv_plugin_entry *entry, uint8_t value, char *error, size_t size) {
    std::lock_guard<std::mutex> hold(g_runtime_publisher_lock);
    nv_runtime_snapshot *image = runtime_inactive_image_locked();
    if (image == nullptr || runtime_build_dispatch_image_locked(image, entry, value) != 0) {
        std::snprintf(entry->last_error, sizeof entry->last_error, "dispatch image capacity exceeded");
        runtime_format_error(error, size, "plugin_dispatch_capacity");
        return -1;
    }
    if (value == 1 && !entry->initialized && activate_uninitialised(entry, error, size) != 0) return -1;
    entry->enabled = entry->runtime_enabled = value;
    entry->last_error[0] = '\0';
    runtime_publish_dispatch_image_locked(image);
    return 0;
}

} /* namespace */

int nv_plugin_runtime_transition_enabled(nv_plugin_entry *entry, int value, char *error, size_t size) {
    if (entry == nullptr || entry->descriptor == nullptr || entry->id[0] == '\0') {
        runtime_format_error(error, size, "plugin_not_found");
        return -1;
    }
    nv_plugin_runtime_config_transaction_begin();
    if (entry->enabled != entry->runtime_enabled)
        runtime_contract_violation(entry, "plugin runtime gates diverged before transition");
    const uint8_t wanted = value != 0 ? 1 : 0;
    int result = 0;
    if (entry->enabled == wanted) {
        result = 0;
    } else if (wanted == 1 && !(entry->configured && entry->bundle_present)) {
        std::snprintf(entry->last_error, sizeof entry->last_error, "plugin is not available for activation");
        runtime_format_error(error, size, "plugin_unavailable");
        result = -1;
    } else {
        result = transition_locked(entry, wanted, error, size);
    }
    nv_plugin_runtime_config_transaction_end();
    return result;
}

int nv_plugin_runtime_set_enabled(const char *id, int enable, nv_plugin_relationships *relationships,
                                  int *error_kind, char *error, size_t size) {
    static graph_nodes nodes;
    int kind_storage = 0;
    int &kind = error_kind != nullptr ? *error_kind : kind_storage;
    kind = NV_PLUGIN_SWITCH_OK;
    if (relationships != nullptr) std::memset(relationships, 0, sizeof *relationships);
    if (id == nullptr) {
        kind = NV_PLUGIN_SWITCH_UNAVAILABLE;
        runtime_format_error(error, size, "plugin not found");
        return -1;
    }
    nv_plugin_runtime_config_transaction_begin();
    int result = -1;
    char runtime_error[128] = "";
    if (graph_build_runtime_edges(&g_running_config, &nodes) != 0) {
        kind = NV_PLUGIN_SWITCH_INTERNAL;
        runtime_format_error(error, size, enable ? "failed to collect plugin registry"
                                                 : "failed to build runtime dependency graph");
        goto done;
    }
    {
        int32_t index = -1;
        for (uint32_t i = 0; i < nodes.count; i++)
            if (std::strcmp(nodes.nodes[i].id, id) == 0) index = static_cast<int32_t>(i);
        if (index < 0) {
            kind = NV_PLUGIN_SWITCH_UNAVAILABLE;
            runtime_format_error(error, size, "plugin not found: %s", id);
            goto done;
        }
        graph_node &node = nodes.nodes[index];
        nv_plugin_entry *entry = node.entry;
        if (enable) {
            const char *const *requires_ = nv_plugin_entry_requires(entry);
            for (; requires_ != nullptr && *requires_ != nullptr; requires_++) {
                char dependency[NV_PLUGIN_ID_MAX + 1];
                const bool valid = nv_plugin_runtime_parse_dependency(*requires_, dependency) == 0;
                const nv_plugin_entry *found = valid ? nv_plugin_find(dependency) : nullptr;
                if (found != nullptr && runtime_entry_is_on(found)) continue;
                if (valid && relationships != nullptr)
                    graph_add_relation(relationships->requires_, relationships->requires_count,
                                 found != nullptr ? nv_plugin_entry_main_stage(found) : "plugin", dependency);
                kind = NV_PLUGIN_SWITCH_DEPENDENCY;
                runtime_format_error(error, size, "plugin dependency unavailable");
                goto done;
            }
            if (!entry->configured || !entry->bundle_present) {
                kind = NV_PLUGIN_SWITCH_UNAVAILABLE;
                runtime_format_error(error, size, "plugin unavailable: %s", id);
                goto done;
            }
            if (entry->enabled && entry->runtime_enabled) {
                result = 0;
                goto done;
            }
        } else {
            bool marked[NV_PLUGIN_REGISTRY_CAPACITY] = {};
            marked[index] = node.active;
            for (bool changed = true; changed;) {
                changed = false;
                for (uint32_t i = 0; i < nodes.count; i++) {
                    if (marked[i] || !nodes.nodes[i].active) continue;
                    for (uint32_t d = 0; d < nodes.nodes[i].dependency_count; d++)
                        if (marked[nodes.nodes[i].dependencies[d]]) {
                            marked[i] = changed = true;
                            break;
                        }
                }
            }
            bool dependants = false;
            for (uint32_t i = 0; i < nodes.count; i++) {
                if (!marked[i] || static_cast<int32_t>(i) == index) continue;
                dependants = true;
                if (relationships != nullptr)
                    graph_add_relation(relationships->dependents, relationships->dependents_count, nodes.nodes[i].main_stage,
                                 nodes.nodes[i].id);
            }
            if (dependants) {
                kind = NV_PLUGIN_SWITCH_DEPENDANTS;
                runtime_format_error(error, size, "plugin has active dependents");
                goto done;
            }
            if (!(entry->enabled && entry->runtime_enabled)) {
                result = 0;
                goto done;
            }
        }
        if (nv_plugin_runtime_transition_enabled(entry, enable, runtime_error, sizeof runtime_error) != 0) {
            kind = NV_PLUGIN_SWITCH_INTERNAL;
            runtime_format_error(error, size, "%s",
                                 runtime_error[0] != '\0' ? runtime_error : "failed to update plugin runtime state");
            goto done;
        }
        result = 0;
    }
done:
    nv_plugin_runtime_config_transaction_end();
    return result;
}
