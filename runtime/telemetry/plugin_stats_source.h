#pragma once

/* Where the plug-in commands read a plug-in's summed hook counters from. */

#include <cstdint>

#include "nv/nv_plugin_loader.h"

struct plugin_stats_summary {
    uint32_t schema; /* 0 none, 1 classify results, 2 packet results */
    char id[32];
    char main_stage[16];
    uint64_t packets_processed;
    uint64_t classify_match;
    uint64_t classify_claim;
    uint64_t classify_error;
    uint64_t classify_miss;
    uint64_t flows_classified;
    uint64_t packet_pass;
    uint64_t packet_drop;
    uint64_t packet_consumed;
};

/* 0 with summary filled, or -1 when no summary can be collected. */
int plugin_stats_collect(const nv_plugin_entry *entry, plugin_stats_summary *summary);
