/* The plug-in commands read the summed hook counters the runtime keeps per plug-in. */
#include "plugin_stats_source.h"

#include <cstring>

#include "nv/nv_plugin_stats.h"

int plugin_stats_collect(const nv_plugin_entry *entry, plugin_stats_summary *summary) {
    nv_plugin_stats_summary sums{};
    if (summary == nullptr || nv_plugin_stats_collect_summary(entry, &sums) != 0) return -1;
    summary->schema = sums.schema;
    std::memcpy(summary->id, sums.plugin_id, sizeof summary->id);
    std::memcpy(summary->main_stage, sums.main_stage, sizeof summary->main_stage);
    summary->packets_processed = sums.packets_processed;
    summary->classify_match = sums.classify_match;
    summary->classify_claim = sums.classify_claim;
    summary->classify_error = sums.classify_error;
    summary->classify_miss = sums.classify_miss;
    summary->flows_classified = sums.flows_classified;
    summary->packet_pass = sums.packet_pass;
    summary->packet_drop = sums.packet_drop;
    summary->packet_consumed = sums.packet_consumed;
    return 0;
}
