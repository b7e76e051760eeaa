/*
 * The neighbours of the reader and scope code (see runtime_seams.h) as this runtime has them:
 * ids from the loaded entry, the registry's count; no flow table.
 */
#include "runtime_seams.h"

#include "nv/nv_plugin_loader.h"
#include "plugin/plugin_registry.h"

const char *runtime_entry_id(const nv_plugin_entry *entry) { return entry != nullptr ? entry->id : nullptr; }

const char *runtime_entry_descriptor_id(const nv_plugin_entry *entry) {
    return entry != nullptr && entry->descriptor != nullptr ? entry->descriptor->id : nullptr;
}

bool runtime_registry_has_plugins() { return g_runtime_registry_count != 0; }

bool runtime_flow_table_bound() { return false; }
