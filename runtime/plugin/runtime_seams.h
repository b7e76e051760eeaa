#pragma once

/*
 * What the reader and scope code asks of its neighbours: the loaded plug-in entry's ids,
 * the plug-in registry and bound flow table, and the application registry's reader slots
 * and producer capability. runtime_seams.cpp holds the stand-in bodies used until those
 * neighbours exist; each is replaced by the real one when it lands.
 */

#include <cstdint>

#include "nv/nv_api.h"

struct nv_plugin_entry;

/* The entry's id and its descriptor's id, or null when unknown. */
const char *runtime_entry_id(const nv_plugin_entry *entry);
const char *runtime_entry_descriptor_id(const nv_plugin_entry *entry);

/* Whether the registry holds any plug-in, and whether a flow table is bound. */
bool runtime_registry_has_plugins();
bool runtime_flow_table_bound();

NV_EXTERN_C_BEGIN
NV_API void nv_app_registry_thread_online(int32_t slot);
NV_API void nv_app_registry_thread_offline(int32_t slot);
NV_API int nv_app_registry_producer_capability_is_live_private(const void *capability);
NV_EXTERN_C_END
