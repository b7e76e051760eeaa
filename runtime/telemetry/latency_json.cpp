/* Histogram objects: running bucket totals and the bucket that holds the 95th and 99th
 * percentile ranks. */
#include "latency_json.h"

#include <arpa/inet.h>

#include <cstdio>

const uint32_t NV_PHASE_LATENCY_BUCKETS[NV_LATENCY_BUCKETS] = {1, 2, 5, 10, 25, 50, 100, 250, 500, 1000, 2000, 5000};
const latency_bounds kPhaseLatencyBounds = {NV_PHASE_LATENCY_BUCKETS, false};
const latency_bounds kBringupLatencyBounds = {NV_BRINGUP_LATENCY_BUCKETS, true};

void add_u64(cJSON *object, const char *name, uint64_t value) {
    cJSON_AddNumberToObject(object, name, static_cast<double>(value));
}

namespace {

/* The bound of bucket i; the open last bucket has none. */
void add_bound(cJSON *object, const char *name, const latency_bounds &bounds, int bucket) {
    if (bounds.last_open && bucket == NV_LATENCY_BUCKETS - 1)
        cJSON_AddNullToObject(object, name);
    else
        add_u64(object, name, bounds.le_ms[bucket]);
}

void add_percentile(cJSON *object, const char *name, const nv_latency_histogram &block, const latency_bounds &bounds,
                    uint64_t percent) {
    if (block.count == 0) {
        add_u64(object, name, 0);
        return;
    }
    const uint64_t rank = (block.count * percent + 99) / 100;
    uint64_t running = 0;
    for (int i = 0; i < NV_LATENCY_BUCKETS; i++) {
        running += block.buckets[i];
        if (running >= rank) {
            add_bound(object, name, bounds, i);
            return;
        }
    }
    add_bound(object, name, bounds, NV_LATENCY_BUCKETS - 1);
}

} /* namespace */

cJSON *build_latency_histogram_json(const nv_latency_histogram &block, const latency_bounds &bounds) {
    cJSON *object = cJSON_CreateObject();
    if (object == nullptr) return nullptr;
    add_u64(object, "count", block.count);
    add_u64(object, "sum_ms", block.sum_ms);
    add_u64(object, "avg_ms", block.count == 0 ? 0 : block.sum_ms / block.count);
    add_u64(object, "max_ms", block.max_ms);
    add_percentile(object, "p95_le_ms", block, bounds, 95);
    add_percentile(object, "p99_le_ms", block, bounds, 99);
    cJSON *buckets = cJSON_AddArrayToObject(object, "buckets");
    uint64_t running = 0;
    for (int i = 0; i < NV_LATENCY_BUCKETS; i++) {
        running += block.buckets[i];
        cJSON *bucket = cJSON_CreateObject();
        add_bound(bucket, "le_ms", bounds, i);
        add_u64(bucket, "count", running);
        cJSON_AddItemToArray(buckets, bucket);
    }
    return object;
}

namespace {

cJSON *completed_json(const nv_bringup_completed &c) {
    cJSON *object = cJSON_CreateObject();
    if (object == nullptr) return nullptr;
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", c.client_mac[0], c.client_mac[1], c.client_mac[2],
                  c.client_mac[3], c.client_mac[4], c.client_mac[5]);
    char ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &c.assigned_ip, ip, sizeof ip);
    cJSON_AddStringToObject(object, "client_mac", mac);
    cJSON_AddStringToObject(object, "assigned_ip", ip);
    add_u64(object, "total_ms", c.total_ms);
    add_u64(object, "discover_to_offer_ms", c.discover_to_offer_ms);
    add_u64(object, "request_to_ack_ms", c.request_to_ack_ms);
    add_u64(object, "ack_to_arp_ms", c.ack_to_arp_ms);
    add_u64(object, "arp_to_dns_query_ms", c.arp_to_dns_query_ms);
    add_u64(object, "dns_upstream_rtt_ms", c.dns_upstream_rtt_ms);
    add_u64(object, "completed_at_ms", c.completed_at_ms);
    return object;
}

} /* namespace */

cJSON *build_bringup_summary_json(bool with_latest) {
    nv_bringup_tracker_stats stats{};
    nv_bringup_tracker_get_stats(&stats);
    cJSON *object = cJSON_CreateObject();
    if (object == nullptr) return nullptr;
    add_u64(object, "inflight", stats.inflight);
    add_u64(object, "completed_total", stats.completed_total);
    add_u64(object, "overwrites_total", stats.overwrites_total);
    add_u64(object, "high_water", stats.high_water);
    cJSON *stalls = cJSON_AddObjectToObject(object, "stalls");
    for (uint32_t i = 0; i < NV_BRINGUP_STALL_STAGES; i++) add_u64(stalls, nv_bringup_stall_stage_name(i), stats.stalls[i]);
    cJSON_AddItemToObject(object, "bringup_total_ms", build_latency_histogram_json(stats.histogram, kBringupLatencyBounds));
    if (with_latest) {
        cJSON *latest = cJSON_AddArrayToObject(object, "latest_completed");
        const uint32_t count = stats.latest_count < NV_BRINGUP_RECENT ? stats.latest_count : NV_BRINGUP_RECENT;
        for (uint32_t i = 0; i < count; i++) cJSON_AddItemToArray(latest, completed_json(stats.latest[i]));
    }
    return object;
}
