/*
 * The neighbours of the reader and scope code (see runtime_seams.h) as this runtime has them:
 * no entry layout to read ids from, no registry, no flow table, no application-registry
 * readers, no live producer.
 */
#include "runtime_seams.h"

const char *runtime_entry_id(const nv_plugin_entry *) { return nullptr; }

const char *runtime_entry_descriptor_id(const nv_plugin_entry *) { return nullptr; }

bool runtime_registry_has_plugins() { return false; }

bool runtime_flow_table_bound() { return false; }

void nv_app_registry_thread_online(int32_t) {}

void nv_app_registry_thread_offline(int32_t) {}

int nv_app_registry_producer_capability_is_live_private(const void *) { return 0; }
