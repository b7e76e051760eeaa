#pragma once

#include "nv/nv_plugin_loader.h"

/* The runtime's plug-in registry: discovery fills slots 0 to count-1 in load order; a slot
 * is in use while its entry has a descriptor and an id. */
extern nv_plugin_entry g_runtime_registry[NV_PLUGIN_REGISTRY_CAPACITY];
extern uint32_t g_runtime_registry_count;
