/*
 * The runtime keeps no per-plug-in hook counters yet (the statistics blocks are not
 * registered), so no summary can be collected and the commands leave statistics out.
 */
#include "plugin_stats_source.h"

int plugin_stats_collect(const nv_plugin_entry *entry, plugin_stats_summary *summary) {
    (void)entry;
    (void)summary;
    return -1;
}
