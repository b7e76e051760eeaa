/*
 * Per-plug-in result counters: how many packets each plug-in's classify or packet hook saw and
 * what it answered, counted per worker and summed for the metrics and telemetry.
 */
#ifndef NV_PLUGIN_STATS_H
#define NV_PLUGIN_STATS_H

#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct nv_plugin_entry;

#define NV_PLUGIN_STATS_SCHEMA_NONE 0
#define NV_PLUGIN_STATS_SCHEMA_CLASSIFY 1
#define NV_PLUGIN_STATS_SCHEMA_PACKET 2

typedef struct nv_plugin_stats_summary {
    uint32_t schema;
    char plugin_id[32];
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
} nv_plugin_stats_summary;

NV_API void nv_plugin_stats_init(void);
/* Zeroes the entry's counters on every worker and records its schema; 0, or -1 for an entry
 * without a descriptor or with a registry index above 126. */
NV_API int nv_plugin_stats_register(struct nv_plugin_entry *entry);
/* Bit 0 of claimed: the call classified the flow. Workers of 64 or more share one extra row. */
NV_API void nv_plugin_stats_record_classify_result(struct nv_plugin_entry *entry, uint32_t worker, int result,
                                                   uint32_t claimed);
NV_API void nv_plugin_stats_record_packet_result(struct nv_plugin_entry *entry, uint32_t worker, int verdict);
/* 0 with the summary filled, or -1 for a null argument. */
NV_API int nv_plugin_stats_collect_summary(const struct nv_plugin_entry *entry, nv_plugin_stats_summary *summary);

NV_EXTERN_C_END

#endif
