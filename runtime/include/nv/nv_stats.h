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

/* Totals of the per-worker rows and the active flows, as of the last aggregation. */
typedef struct nv_stats_summary {
    uint64_t active_flows;
    uint64_t rx_packets;
    uint64_t tx_packets;
    uint64_t dropped_packets;
    uint64_t flows_created;
    uint64_t blocked_packets;
} nv_stats_summary;

NV_API void nv_stats_aggregate(uint64_t active_flows);
NV_API const nv_stats_summary *nv_stats_get(void);
/* Logs the periodic statistics line; the caller keeps the interval. */
NV_API void nv_stats_log_periodic(uint32_t interval_sec);
/* Logs every statistic at once: the totals and each active worker row. */
NV_API void nv_stats_dump_all(struct nv_flow_table *flow_table);

/* Detector settings the engine applies from its configuration. */
NV_API void nv_stats_set_detectors_enabled(bool welford, bool forecasting);
NV_API bool nv_stats_welford_enabled(void);
NV_API bool nv_stats_forecasting_enabled(void);
NV_API void nv_welford_set_warmup(uint32_t samples);
NV_API uint32_t nv_welford_get_warmup(void);
NV_API void nv_stats_set_alarm_threshold(uint32_t z_x100);
NV_API uint32_t nv_stats_get_alarm_threshold(void);
NV_API void nv_linear_reg_set_config(uint32_t warmup_samples, int64_t horizon_ms);
NV_API void nv_linear_reg_get_config(uint32_t *warmup_samples, int64_t *horizon_ms);
/* Fills up to count detector z-scores; 0 for every detector that has no sample. */
NV_API void nv_stats_get_anomaly_scores(double *scores, uint32_t count);
NV_API void nv_stats_sample_detectors(uint64_t now_ms);
NV_API void nv_stats_sample_detectors_direct(uint64_t now_ms);

/* The incident recorder: keeps the time of the last incident and its cooldown. */
typedef struct nv_incident_recorder nv_incident_recorder;
NV_API nv_incident_recorder *nv_incident_recorder_init(uint32_t cooldown_sec, bool enabled);
NV_API void nv_incident_recorder_sample(nv_incident_recorder *recorder, const nv_stats_summary *stats, uint64_t now_ms,
                                        double score_a, double score_b, double score_c);
/* Incidents recorded so far. */
NV_API uint64_t nv_incident_recorder_count(const nv_incident_recorder *recorder);
NV_API void nv_incident_recorder_free(nv_incident_recorder *recorder);

NV_EXTERN_C_END

#endif
