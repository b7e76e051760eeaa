/*
 * The neighbours of the reader and scope code (see runtime_seams.h) as this runtime has them:
 * no entry layout to read ids from, no registry, no flow table.
 */
#include "runtime_seams.h"

const char *runtime_entry_id(const nv_plugin_entry *) { return nullptr; }

const char *runtime_entry_descriptor_id(const nv_plugin_entry *) { return nullptr; }

bool runtime_registry_has_plugins() { return false; }

bool runtime_flow_table_bound() { return false; }
