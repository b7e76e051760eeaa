#pragma once

/* The plug-ins' dependency graph: one node per loaded plug-in with a library, edges from the
 * descriptors' requires lists, and a topological order with a fixed tie-break. */

#include <cstddef>
#include <cstdint>

#include "nv/nv_plugin_loader.h"

struct nv_running_config;

constexpr uint32_t kGraphMaxDependencies = 16;

struct graph_node {
    nv_plugin_entry *entry;
    const char *id;
    const char *main_stage;
    bool configured_enabled;
    bool active;
    uint32_t order; /* UINT32_MAX without a running-configuration entry */
    uint32_t dependency_count;
    uint32_t dependencies[kGraphMaxDependencies];
    uint32_t dependant_count;
    uint32_t dependants[NV_PLUGIN_REGISTRY_CAPACITY];
};

struct graph_nodes {
    uint32_t count;
    graph_node nodes[NV_PLUGIN_REGISTRY_CAPACITY];
};

struct graph_plan {
    uint32_t count;
    uint32_t nodes[NV_PLUGIN_REGISTRY_CAPACITY];
};

/* The nodes alone, without edges; 0, or -1 when there are too many. */
int graph_collect_nodes(const nv_running_config *config, graph_nodes *nodes);
/* Nodes with edges among the plug-ins config enables, and their order; 0 or -1 (error set). */
int graph_build_config_plan(const nv_running_config *config, graph_nodes *nodes, graph_plan *plan, char *error,
                            size_t size);
/* Nodes with edges among active plug-ins only; 0 or -1. */
int graph_build_runtime_edges(const nv_running_config *config, graph_nodes *nodes);
/* participants[i] marks node i; 0 or -1 on a cycle (error set). */
int graph_topological_sort(const graph_nodes *nodes, const bool *participants, graph_plan *plan, char *error,
                           size_t size);

/* Appends {stage, id} to a relationships list; items beyond its capacity are dropped. */
struct nv_plugin_relation;
void graph_add_relation(nv_plugin_relation *list, uint32_t &count, const char *stage, const char *id);
