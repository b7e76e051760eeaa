#pragma once

/* Latency histograms and the bring-up summary as the status commands answer them. */

#include <cstdint>

#include <cjson/cJSON.h>

#include "stats/bringup_tracker.h"

/* Upper bounds of the twelve buckets in ms. With last_open the last bucket has no bound: it
 * holds everything above the one before, so its bound is answered as null. */
struct latency_bounds {
    uint64_t le_ms[NV_LATENCY_BUCKETS];
    bool last_open;
};

/* Service and round-trip latencies of the DHCP and DNS modules. */
extern const latency_bounds NV_PHASE_LATENCY_BUCKETS;
/* Device bring-up totals. */
extern const latency_bounds NV_BRINGUP_LATENCY_BUCKETS;

/* {"count","sum_ms","avg_ms","max_ms","p95_le_ms","p99_le_ms","buckets":[{"le_ms","count"}…]};
 * null only when out of memory. */
cJSON *build_latency_histogram_json(const nv_latency_histogram &block, const latency_bounds &bounds);
/* The bring-up tracker's counters, stalls by stage and journey histogram. */
cJSON *build_bringup_summary_json(void);

/* Adds a counter as a JSON number. */
void add_u64(cJSON *object, const char *name, uint64_t value);
