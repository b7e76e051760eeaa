#pragma once

/*
 * The client bring-up tracker as statistics and metrics read it. Journeys are not followed in
 * this runtime yet: the tracker answers with empty statistics.
 */

#include <cstdint>

#include "nv/nv_api.h"

#define NV_LATENCY_BUCKETS 12

/* A latency histogram block: count, sum and maximum in ms, and twelve bucket counts. */
struct nv_latency_histogram {
    uint64_t count;
    uint64_t sum_ms;
    uint64_t max_ms;
    uint64_t buckets[NV_LATENCY_BUCKETS];
};

struct nv_bringup_tracker_stats {
    uint32_t inflight;
    uint64_t completed_total;
    uint64_t stalls[5]; /* dhcp, arp, dns_query, dns_upstream, dns_failure */
    uint64_t overwrites_total;
    uint32_t high_water;
    nv_latency_histogram histogram;
};

void nv_bringup_tracker_reset(void);
void nv_bringup_tracker_expire(uint64_t now);
void nv_bringup_tracker_get_stats(nv_bringup_tracker_stats *out);
