/*
 * Statistics set-up after activation: the engine's statistics and the plug-in counters start
 * from zero, and every loaded plug-in gets its counter block in slot order.
 */
#include "nv/nv_plugin_runtime.h"
#include "nv/nv_plugin_stats.h"
#include "nv/nv_stats.h"
#include "plugin/plugin_registry.h"

void nv_plugin_runtime_stats_init(void) {
    nv_stats_init();
    nv_plugin_stats_init();
    for (uint32_t slot = 0; slot < g_runtime_registry_count; slot++) {
        nv_plugin_entry &entry = g_runtime_registry[slot];
        if (entry.descriptor != nullptr && entry.id[0] != '\0') nv_plugin_stats_register(&entry);
    }
}
