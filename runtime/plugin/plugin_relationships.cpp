/* What one plug-in requires and which running plug-ins require it, for display. */
#include <cstring>

#include "nv/nv_plugin_host.h"
#include "nv/nv_running_config.h"
#include "plugin/dependency_graph.h"
#include "plugin/plugin_host.h"
#include "plugin/plugin_registry.h"

void graph_add_relation(nv_plugin_relation *list, uint32_t &count, const char *stage, const char *id) {
    if (count >= NV_PLUGIN_RELATIONS_MAX) return;
    nv_plugin_relation &relation = list[count++];
    std::memset(&relation, 0, sizeof relation);
    std::strncpy(relation.stage, stage, sizeof relation.stage - 1);
    std::strncpy(relation.id, id, sizeof relation.id - 1);
}

int nv_plugin_collect_relationships(const nv_running_config *config, const char *id,
                                    nv_plugin_relationships *relationships, char *error, size_t size) {
    static graph_nodes nodes;
    if (relationships != nullptr) std::memset(relationships, 0, sizeof *relationships);
    if (config == nullptr || id == nullptr || relationships == nullptr) {
        runtime_format_error(error, size, "plugin not found");
        return -1;
    }
    /* Runtime edges need well-formed dependencies everywhere; the node itself is looked up
     * first so an unknown id reads as such. */
    if (graph_collect_nodes(config, &nodes) != 0) {
        runtime_format_error(error, size, "failed to collect plugin registry");
        return -1;
    }
    int32_t index = -1;
    for (uint32_t i = 0; i < nodes.count; i++)
        if (std::strcmp(nodes.nodes[i].id, id) == 0) index = static_cast<int32_t>(i);
    if (index < 0) {
        runtime_format_error(error, size, "plugin not found");
        return -1;
    }
    const graph_node &node = nodes.nodes[index];
    for (const char *const *text = nv_plugin_entry_requires(node.entry); text != nullptr && *text != nullptr; text++) {
        char dependency[NV_PLUGIN_ID_MAX + 1];
        if (nv_plugin_runtime_parse_dependency(*text, dependency) != 0) {
            runtime_format_error(error, size, "plugin %s (%s) has invalid dependency '%s'", node.id, node.main_stage,
                                 *text);
            return -1;
        }
        const char *stage = "plugin";
        bool staged = false;
        for (uint32_t i = 0; i < nodes.count && !staged; i++)
            if (std::strcmp(nodes.nodes[i].id, dependency) == 0) {
                stage = nodes.nodes[i].main_stage;
                staged = true;
            }
        const nv_plugin_entry *loaded = staged ? nullptr : nv_plugin_find(dependency);
        if (loaded != nullptr) stage = nv_plugin_entry_main_stage(loaded);
        graph_add_relation(relationships->requires_, relationships->requires_count, stage, dependency);
    }
    if (graph_build_runtime_edges(config, &nodes) != 0) {
        runtime_format_error(error, size, "failed to build runtime dependency graph");
        return -1;
    }
    const graph_node &built = nodes.nodes[index];
    for (uint32_t d = 0; d < built.dependant_count; d++) {
        const graph_node &dependant = nodes.nodes[built.dependants[d]];
        graph_add_relation(relationships->dependents, relationships->dependents_count, dependant.main_stage,
                           dependant.id);
    }
    return 0;
}
