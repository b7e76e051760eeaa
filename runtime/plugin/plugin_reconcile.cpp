/*
 * Bringing the registry in line with the running configuration after activation: the flags
 * follow the configuration, plug-ins no longer enabled go off dependants first, and the
 * enabled ones come on dependencies first. Any change in the set of plug-ins or their
 * libraries needs a restart.
 */
#include <cstring>

#include "dispatch_image.h"
#include "nv/nv_plugin_dispatch.h"
#include "nv/nv_plugin_host.h"
#include "nv/nv_running_config.h"
#include "plugin/dependency_graph.h"
#include "plugin/plugin_host.h"
#include "plugin/plugin_registry.h"

int nv_plugin_runtime_sync_running_config(const void *ignored, char *error, size_t size) {
    (void)ignored;
    if (g_running_config.valid == 0) {
        runtime_format_error(error, size, "running config not initialized");
        return -1;
    }
    for (uint32_t slot = 0; slot < g_runtime_registry_count; slot++) {
        nv_plugin_entry *entry = nv_plugin_get_registry(slot);
        if (entry == nullptr) continue;
        if (entry->so_path[0] == '\0' && std::strcmp(entry->id, "l4_classifier") == 0) {
            entry->config_enabled = entry->configured = entry->bundle_present = 1;
            continue;
        }
        const nv_running_config_entry *configured = nv_running_config_find(entry->id);
        if (configured == nullptr) {
            runtime_format_error(error, size, "plugin_set_restart_required");
            return -1;
        }
        if (nv_plugin_runtime_entry_matches_config_identity(entry, configured) == 0) {
            runtime_format_error(error, size,
                                 entry->descriptor->flow_state_mode == NV_PLUGIN_FLOW_STATE_EXPLICIT_ATOMIC
                                     ? "flow_state_pool_restart_required"
                                     : "plugin_set_restart_required");
            return -1;
        }
        entry->configured = entry->bundle_present = 1;
        entry->config_enabled = configured->enabled != 0 ? 1 : 0;
        entry->last_error[0] = '\0';
    }
    uint32_t count = 0;
    const nv_running_config_entry *entries = nv_running_config_entries(&count);
    for (uint32_t i = 0; i < count; i++)
        if (nv_plugin_find(entries[i].id) == nullptr) {
            runtime_format_error(error, size, "plugin_set_restart_required");
            return -1;
        }
    return 0;
}

int nv_plugin_reconcile_running_config(char *error, size_t size) {
    static graph_nodes nodes;
    static graph_nodes runtime_nodes;
    graph_plan plan;
    if (nv_plugin_runtime_sync_running_config(nullptr, error, size) != 0) return -1;
    if (graph_build_config_plan(&g_running_config, &nodes, &plan, error, size) != 0) return -1;
    for (uint32_t i = 0; i < nodes.count; i++) nodes.nodes[i].entry->config_enabled = nodes.nodes[i].configured_enabled;

    if (graph_build_runtime_edges(&g_running_config, &runtime_nodes) != 0) {
        runtime_format_error(error, size, "failed to build runtime dependency graph");
        return -1;
    }
    bool leaving[NV_PLUGIN_REGISTRY_CAPACITY] = {};
    for (uint32_t i = 0; i < runtime_nodes.count; i++)
        leaving[i] = runtime_nodes.nodes[i].active && !runtime_nodes.nodes[i].configured_enabled;
    graph_plan off;
    if (graph_topological_sort(&runtime_nodes, leaving, &off, error, size) != 0) return -1;
    for (uint32_t i = off.count; i-- > 0;) {
        const graph_node &node = runtime_nodes.nodes[off.nodes[i]];
        if (nv_plugin_runtime_entry_set_enabled_raw(node.entry, 0) != 0) {
            runtime_format_error(error, size, "failed to disable %s (%s)", node.id, node.main_stage);
            return -1;
        }
    }
    for (uint32_t i = 0; i < plan.count; i++) {
        const graph_node &node = nodes.nodes[plan.nodes[i]];
        if (nv_plugin_runtime_entry_set_enabled_raw(node.entry, 1) != 0) {
            runtime_format_error(error, size, "failed to enable %s (%s)", node.id, node.main_stage);
            return -1;
        }
    }
    if (nv_plugin_runtime_refresh_dispatch() != 0) {
        runtime_format_error(error, size, "failed to refresh unified runtime dispatch");
        return -1;
    }
    return 0;
}
