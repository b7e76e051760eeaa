/* Building the dependency graph and ordering it: among plug-ins whose dependencies are
 * placed, the smallest running-configuration order goes first, then the smaller main stage,
 * then the smaller id. */
#include "plugin/dependency_graph.h"

#include <cstring>

#include "dispatch_image.h"
#include "nv/nv_plugin_host.h"
#include "nv/nv_running_config.h"
#include "plugin/plugin_host.h"

namespace {

struct collect_state {
    const nv_running_config *config;
    graph_nodes *nodes;
    bool overflow;
};

bool has_library(const nv_plugin_entry *entry, void *) { return entry->so_path[0] != '\0'; }

int add_node(nv_plugin_entry *entry, void *argument) {
    auto *state = static_cast<collect_state *>(argument);
    if (state->nodes->count >= NV_PLUGIN_REGISTRY_CAPACITY) {
        state->overflow = true;
        return 1;
    }
    graph_node &node = state->nodes->nodes[state->nodes->count++];
    std::memset(&node, 0, sizeof node);
    node.entry = entry;
    node.id = entry->id;
    node.main_stage = nv_plugin_entry_main_stage(entry);
    node.active = runtime_entry_is_on(entry);
    const nv_running_config_entry *configured = nv_running_config_find_in(state->config, entry->id);
    node.configured_enabled = configured != nullptr && configured->enabled != 0;
    node.order = configured != nullptr ? configured->order : UINT32_MAX;
    return 0;
}


int32_t find(const graph_nodes *nodes, const char *id) {
    for (uint32_t i = 0; i < nodes->count; i++)
        if (std::strcmp(nodes->nodes[i].id, id) == 0) return static_cast<int32_t>(i);
    return -1;
}

bool add_edge(graph_nodes *nodes, uint32_t from, uint32_t to) {
    graph_node &dependant = nodes->nodes[to];
    graph_node &dependency = nodes->nodes[from];
    if (dependant.dependency_count >= kGraphMaxDependencies || dependency.dependant_count >= NV_PLUGIN_REGISTRY_CAPACITY)
        return false;
    dependant.dependencies[dependant.dependency_count++] = from;
    dependency.dependants[dependency.dependant_count++] = to;
    return true;
}

bool before(const graph_node &a, const graph_node &b) {
    if (a.order != b.order) return a.order < b.order;
    const int stage = std::strcmp(a.main_stage, b.main_stage);
    if (stage != 0) return stage < 0;
    return std::strcmp(a.id, b.id) < 0;
}

} /* namespace */

int graph_collect_nodes(const nv_running_config *config, graph_nodes *nodes) {
    nodes->count = 0;
    collect_state state{config, nodes, false};
    nv_plugin_foreach(has_library, nullptr, add_node, &state);
    return state.overflow ? -1 : 0;
}

int graph_build_config_plan(const nv_running_config *config, graph_nodes *nodes, graph_plan *plan, char *error,
                            size_t size) {
    plan->count = 0;
    if (graph_collect_nodes(config, nodes) != 0) {
        runtime_format_error(error, size, "failed to collect plugin registry");
        return -1;
    }
    uint32_t configured_count = 0;
    const nv_running_config_entry *entries = nv_running_config_entries_for(config, &configured_count);
    for (uint32_t i = 0; i < configured_count; i++)
        if (entries[i].enabled != 0 && find(nodes, entries[i].id) < 0) {
            runtime_format_error(error, size, "configured plugin %s not found", entries[i].id);
            return -1;
        }
    bool participants[NV_PLUGIN_REGISTRY_CAPACITY] = {};
    for (uint32_t i = 0; i < nodes->count; i++) {
        graph_node &node = nodes->nodes[i];
        if (!node.configured_enabled) continue;
        participants[i] = true;
        const char *const *requires_ = nv_plugin_entry_requires(node.entry);
        for (; requires_ != nullptr && *requires_ != nullptr; requires_++) {
            char id[NV_PLUGIN_ID_MAX + 1];
            if (nv_plugin_runtime_parse_dependency(*requires_, id) != 0) {
                runtime_format_error(error, size, "plugin %s (%s) has invalid dependency '%s'", node.id, node.main_stage,
                                     *requires_);
                return -1;
            }
            const int32_t dependency = find(nodes, id);
            if (dependency < 0) {
                runtime_format_error(error, size, "missing dependency: plugin %s (%s) requires plugin:%s", node.id,
                                     node.main_stage, id);
                return -1;
            }
            if (!nodes->nodes[dependency].configured_enabled) {
                runtime_format_error(error, size, "disabled dependency: plugin %s (%s) requires plugin:%s", node.id,
                                     node.main_stage, id);
                return -1;
            }
            if (!add_edge(nodes, static_cast<uint32_t>(dependency), i)) {
                runtime_format_error(error, size, "dependency graph capacity exceeded");
                return -1;
            }
        }
    }
    return graph_topological_sort(nodes, participants, plan, error, size);
}

int graph_build_runtime_edges(const nv_running_config *config, graph_nodes *nodes) {
    if (graph_collect_nodes(config, nodes) != 0) return -1;
    for (uint32_t i = 0; i < nodes->count; i++) {
        if (!nodes->nodes[i].active) continue;
        const char *const *requires_ = nv_plugin_entry_requires(nodes->nodes[i].entry);
        for (; requires_ != nullptr && *requires_ != nullptr; requires_++) {
            char id[NV_PLUGIN_ID_MAX + 1];
            if (nv_plugin_runtime_parse_dependency(*requires_, id) != 0) return -1;
            const int32_t dependency = find(nodes, id);
            if (dependency < 0 || !nodes->nodes[dependency].active) continue;
            if (!add_edge(nodes, static_cast<uint32_t>(dependency), i)) return -1;
        }
    }
    return 0;
}

int graph_topological_sort(const graph_nodes *nodes, const bool *participants, graph_plan *plan, char *error,
                           size_t size) {
    plan->count = 0;
    uint32_t in_degree[NV_PLUGIN_REGISTRY_CAPACITY] = {};
    bool placed[NV_PLUGIN_REGISTRY_CAPACITY] = {};
    uint32_t remaining = 0;
    for (uint32_t i = 0; i < nodes->count; i++) {
        if (!participants[i]) continue;
        remaining++;
        for (uint32_t d = 0; d < nodes->nodes[i].dependency_count; d++)
            if (participants[nodes->nodes[i].dependencies[d]]) in_degree[i]++;
    }
    while (remaining > 0) {
        int32_t next = -1;
        for (uint32_t i = 0; i < nodes->count; i++)
            if (participants[i] && !placed[i] && in_degree[i] == 0 &&
                (next < 0 || before(nodes->nodes[i], nodes->nodes[next])))
                next = static_cast<int32_t>(i);
        if (next < 0) {
            runtime_format_error(error, size, "dependency cycle detected in enabled plugin graph");
            return -1;
        }
        placed[next] = true;
        remaining--;
        plan->nodes[plan->count++] = static_cast<uint32_t>(next);
        const graph_node &node = nodes->nodes[next];
        for (uint32_t d = 0; d < node.dependant_count; d++) {
            const uint32_t dependant = node.dependants[d];
            if (participants[dependant] && in_degree[dependant] > 0) in_degree[dependant]--;
        }
    }
    return 0;
}
