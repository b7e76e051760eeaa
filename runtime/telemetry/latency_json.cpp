/* Histogram objects: running bucket totals and the bucket that holds the 95th and 99th
 * percentile ranks. */
#include "latency_json.h"

const latency_bounds NV_PHASE_LATENCY_BUCKETS = {{1, 2, 5, 10, 25, 50, 100, 250, 500, 1000, 2000, 5000}, false};
const latency_bounds NV_BRINGUP_LATENCY_BUCKETS = {{50, 100, 250, 500, 1000, 1500, 2000, 3000, 5000, 8000, 10000, 15000},
                                                   true};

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

cJSON *build_bringup_summary_json(void) {
    nv_bringup_tracker_stats stats{};
    nv_bringup_tracker_get_stats(&stats);
    cJSON *object = cJSON_CreateObject();
    if (object == nullptr) return nullptr;
    add_u64(object, "inflight", stats.inflight);
    add_u64(object, "completed_total", stats.completed_total);
    add_u64(object, "overwrites_total", stats.overwrites_total);
    add_u64(object, "high_water", stats.high_water);
    static const char *const kStages[5] = {"dhcp", "arp", "dns_query", "dns_upstream", "dns_failure"};
    cJSON *stalls = cJSON_AddObjectToObject(object, "stalls");
    for (int i = 0; i < 5; i++) add_u64(stalls, kStages[i], stats.stalls[i]);
    cJSON_AddItemToObject(object, "bringup_total_ms",
                          build_latency_histogram_json(stats.histogram, NV_BRINGUP_LATENCY_BUCKETS));
    return object;
}
