#pragma once

/* Latency histograms and the bring-up summary as the status commands answer them. */

#include <cstdint>

#include <cjson/cJSON.h>

#include "nv/nv_bringup.h"

/* Bucket bounds of the DHCP and DNS modules' service and round-trip latencies, in ms. */
extern const uint32_t NV_PHASE_LATENCY_BUCKETS[NV_LATENCY_BUCKETS];

/* Upper bounds of the twelve buckets in ms. With last_open the last bucket has no bound: it
 * holds everything above the one before, so its bound is answered as null. */
struct latency_bounds {
    const uint32_t *le_ms;
    bool last_open;
};

extern const latency_bounds kPhaseLatencyBounds;
/* The bring-up histogram's last bucket holds every journey above 10000 ms. */
extern const latency_bounds kBringupLatencyBounds;

/* {"count","sum_ms","avg_ms","max_ms","p95_le_ms","p99_le_ms","buckets":[{"le_ms","count"}…]};
 * null only when out of memory. */
cJSON *build_latency_histogram_json(const nv_latency_histogram &block, const latency_bounds &bounds);
/* The bring-up tracker's counters, stalls by stage and journey histogram; with with_latest also
 * the recently completed journeys. */
cJSON *build_bringup_summary_json(bool with_latest);

/* Adds a counter as a JSON number. */
void add_u64(cJSON *object, const char *name, uint64_t value);
