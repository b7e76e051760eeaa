/*
 * Statistics as the packet path feeds them: the per-worker counter table, the capture
 * input's counter provider, the detectors' sampling schedule and the runtime context.
 */
#ifndef NV_STATS_H
#define NV_STATS_H

#include <stdbool.h>
#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct rte_mempool;
struct nv_flow_table;

#define NV_STATS_ROWS 64

/* One worker's row: written by that worker only, read with one atomic load per counter. */
typedef struct nv_lcore_stats {
    uint64_t rx_packets;
    uint64_t rx_bytes;
    uint64_t tx_packets;
    uint64_t tx_bytes;
    uint64_t dropped_packets;
    uint64_t tx_shortfall_packets;
    uint64_t tx_shortfall_events;
    uint64_t tx_deferred_enqueued;
    uint64_t tx_deferred_drained;
    uint64_t tx_deferred_dropped;
    uint64_t tx_deferred_queue_depth;
    uint64_t tx_deferred_queue_high_water;
    uint64_t flows_created;
    uint64_t flows_expired;
    uint64_t flows_identified;
    uint64_t blocked_packets;
} nv_lcore_stats;

NV_API extern nv_lcore_stats g_lcore_stats[NV_STATS_ROWS];

/* Input source kinds. */
#define NV_INPUT_SOURCE_NIC 0
#define NV_INPUT_SOURCE_BPF 1
#define NV_INPUT_SOURCE_AF_PACKET 2
#define NV_INPUT_SOURCE_FILE 3

typedef struct nv_input_counters {
    uint32_t source;
    uint64_t received_total;
    uint64_t dropped_total;
} nv_input_counters;

typedef void (*nv_input_provider_fn)(nv_input_counters *out);

NV_API void nv_stats_set_input_provider(nv_input_provider_fn provider);
/* The installed provider, or null. */
NV_API nv_input_provider_fn nv_stats_input_provider(void);
NV_API void nv_stats_set_runtime_context(struct rte_mempool *pool, uint16_t port_count, const uint16_t *port_ids,
                                         struct nv_flow_table *flow_table);
NV_API bool nv_stats_detectors_due(uint64_t now_ms);

NV_EXTERN_C_END

#endif
