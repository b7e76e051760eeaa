/*
 * The client bring-up tracker: follows each device from its first DHCP DISCOVER through the
 * offer, request and acknowledgement, its first ARP for the gateway and its first DNS query to
 * the answer. The DHCP and DNS modules report the events with the runtime's tick count
 * (nv_rt_tsc_now); every call is bounded and allocates nothing.
 */
#ifndef NV_BRINGUP_H
#define NV_BRINGUP_H

#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

#define NV_LATENCY_BUCKETS 12

/* A latency histogram block: count, sum and maximum in ms, and twelve bucket counts (not cumulative). */
typedef struct nv_latency_histogram {
    uint64_t count;
    uint64_t sum_ms;
    uint64_t max_ms;
    uint64_t buckets[NV_LATENCY_BUCKETS];
} nv_latency_histogram;

/*
 * Labels of the bring-up histogram's buckets. The last bucket counts every journey above
 * 10000 ms: it has no upper bound, whatever its label reads.
 */
NV_API extern const uint32_t NV_BRINGUP_LATENCY_BUCKETS[NV_LATENCY_BUCKETS];

#define NV_BRINGUP_STALL_DHCP 0
#define NV_BRINGUP_STALL_ARP 1
#define NV_BRINGUP_STALL_DNS_QUERY 2
#define NV_BRINGUP_STALL_DNS_UPSTREAM 3
#define NV_BRINGUP_STALL_DNS_FAILURE 4
#define NV_BRINGUP_STALL_STAGES 5
#define NV_BRINGUP_RECENT 16

typedef struct nv_bringup_completed {
    uint8_t client_mac[6];
    uint32_t assigned_ip; /* network byte order */
    uint64_t total_ms;
    uint64_t discover_to_offer_ms;
    uint64_t request_to_ack_ms;
    uint64_t ack_to_arp_ms;
    uint64_t arp_to_dns_query_ms;
    uint64_t dns_upstream_rtt_ms;
    uint64_t completed_at_ms;
} nv_bringup_completed;

typedef struct nv_bringup_tracker_stats {
    uint32_t inflight;
    uint64_t completed_total;
    uint64_t stalls[NV_BRINGUP_STALL_STAGES];
    uint64_t overwrites_total;
    uint32_t high_water;
    nv_latency_histogram histogram;
    nv_bringup_completed latest[NV_BRINGUP_RECENT]; /* newest first */
    uint32_t latest_count;
} nv_bringup_tracker_stats;

/* Addresses are IPv4 in network byte order; times are tick counts of nv_rt_tsc_now. */
NV_API void nv_bringup_tracker_record_discover(const uint8_t client_mac[6], uint64_t now);
NV_API void nv_bringup_tracker_record_offer(const uint8_t client_mac[6], uint64_t now);
NV_API void nv_bringup_tracker_record_request(const uint8_t client_mac[6], uint64_t now);
NV_API void nv_bringup_tracker_record_ack(const uint8_t client_mac[6], uint32_t assigned_ip, uint64_t now);
NV_API void nv_bringup_tracker_record_gateway_arp(uint32_t client_ip, uint64_t now);
/* 1 when a journey is indexed under the address, else 0. */
NV_API int nv_bringup_tracker_has_dns_candidate(uint32_t client_ip);
/* 1 when this was the journey's first DNS query, else 0. */
NV_API int nv_bringup_tracker_record_dns_query(uint32_t client_ip, uint64_t now);
/* A successful answer completes the journey; a failed one marks it and keeps it. */
NV_API void nv_bringup_tracker_record_dns_response(uint32_t client_ip, int failed, uint64_t now, uint64_t value);
/* Counts and drops journeys quiet for more than 10 s. */
NV_API void nv_bringup_tracker_expire(uint64_t now);
NV_API void nv_bringup_tracker_get_stats(nv_bringup_tracker_stats *out);
NV_API void nv_bringup_tracker_reset(void);
NV_API const char *nv_bringup_stall_stage_name(uint32_t index);

NV_EXTERN_C_END

#endif
