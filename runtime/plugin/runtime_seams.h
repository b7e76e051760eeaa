#pragma once

/*
 * What the reader and scope code asks of the plug-in host: the loaded plug-in entry's ids,
 * whether the registry holds plug-ins and a flow table is bound, and the application
 * registry's reader slots and producer capability.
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
