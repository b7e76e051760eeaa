#pragma once

/*
 * What the statistics files share: the runtime context the capture input sets, the monotonic
 * start of the statistics, and the steps of one aggregation that live in their own files.
 */

#include <cstdint>

#include "nv/nv_stats.h"

struct stats_runtime_context {
    rte_mempool *pool;
    uint16_t port_count;
    uint16_t port_ids[NV_STATS_PORTS];
    nv_flow_table *flow_table;
};

/* A copy of the context as last set. */
stats_runtime_context stats_context();
uint64_t stats_start_ms();
void stats_reset_start(uint64_t start_ms);

/* Empties the input window and log and forgets the stored health. */
void stats_reset_input();
/* Input totals of the snapshot from the provider, or from the ports without one. */
void stats_read_input_totals(nv_stats_snapshot *snapshot);
/* Judges the window's loss, logging a change, and writes state and ppm into the snapshot. */
void stats_update_input_health(nv_stats_snapshot *snapshot);

/* Forgets the previous process and per-CPU readings. */
void stats_reset_load();
/* Per-CPU busy shares since the previous reading of /proc/stat. */
void stats_read_cpu_load(nv_stats_snapshot *snapshot);

/* Forgets the detectors' accumulators, lines, scores, forecasts, previous sample and warnings. */
void stats_reset_detectors();
void stats_clear_anomaly_scores();
void stats_clear_forecasts();
/* Samples the Welford accumulator of metric index has taken. */
uint64_t stats_welford_samples(uint32_t index);
