#pragma once

/*
 * What the reader and scope code asks of its neighbours: the loaded plug-in entry's ids,
 * the plug-in registry and bound flow table, and the application registry's reader slots
 * and producer capability. runtime_seams.cpp answers for the first three in this runtime: ids
 * from the loaded entry, the registry's count, no flow table.
 */

#include <cstdint>

#include "nv/nv_app_registry.h"

struct nv_plugin_entry;

/* The entry's id and its descriptor's id, or null when unknown. */
const char *runtime_entry_id(const nv_plugin_entry *entry);
const char *runtime_entry_descriptor_id(const nv_plugin_entry *entry);

/* Whether the registry holds any plug-in, and whether a flow table is bound. */
bool runtime_registry_has_plugins();
bool runtime_flow_table_bound();
