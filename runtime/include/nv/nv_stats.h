/*
 * Statistics: the per-worker counter table the packet path feeds, the capture input's counter
 * provider and health, the snapshot every reader takes, the periodic line and the dump, and
 * the detectors' settings and schedule.
 */
#ifndef NV_STATS_H
#define NV_STATS_H

#include <stdbool.h>
#include <stddef.h>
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

#define NV_STATS_PORTS 16
#define NV_STATS_CPUS 16

typedef struct nv_stats_port {
    uint64_t imissed;
    uint64_t rx_nombuf;
    uint64_t ierrors;
    uint64_t oerrors;
    uint64_t ipackets;
    uint64_t opackets;
} nv_stats_port;

/* Input health states. */
#define NV_INPUT_HEALTH_CLEAN 0
#define NV_INPUT_HEALTH_LOSSY 1
#define NV_INPUT_HEALTH_SEVERE 2

/* The statistics snapshot: rebuilt by each aggregation and replaced with one copy. */
typedef struct nv_stats_snapshot {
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

    uint64_t flows_active;
    uint64_t flows_created;
    uint64_t flows_expired;
    uint64_t flows_identified;

    uint64_t uptime_seconds;
    uint64_t start_time_unix_us;
    uint64_t sampled_at_ms;

    nv_stats_port ports[NV_STATS_PORTS];
    uint16_t port_count;

    uint32_t input_source;
    uint64_t input_received_total;
    uint64_t input_dropped_total;
    uint64_t input_window_ms;
    uint64_t input_window_received;
    uint64_t input_window_dropped;
    uint32_t input_state;
    uint32_t input_loss_ppm;

    uint64_t blocked_packets;
    uint64_t unenforced_verdicts_total;

    uint64_t flowtable_lookups;
    uint64_t flowtable_hits;
    uint64_t flowtable_misses;
    uint64_t flowtable_inserts;
    uint64_t flowtable_evictions;
    uint64_t flowtable_expirations;
    uint32_t flowtable_capacity;
    uint32_t flowtable_retired_pending_depth;
    uint32_t flowtable_retired_pending_high_water;
    uint64_t flowtable_alloc_backpressure_total;

    uint32_t idle_resume_pending;
    uint64_t idle_resume_recorded_total;
    uint64_t idle_resume_resumed_total;
    uint64_t idle_resume_overwritten_total;
    uint64_t idle_resume_expired_total;
    uint64_t idle_resume_invalidated_total;

    uint64_t contested_frees_total;
    uint64_t reclaim_queue_depth;
    uint64_t reclaim_dropped_total;

    uint64_t flowlog_records_enqueued;
    uint64_t flowlog_records_dropped;
    uint64_t flowlog_records_written;
    uint64_t flowlog_write_errors;
    uint64_t flowlog_bytes_written;
    uint64_t flowlog_named_field_snapshot_discards;
    uint64_t flowlog_classifier_dictionary_misses;
    uint64_t flowlog_named_field_group_truncations;

    uint32_t mempool_avail;
    uint32_t mempool_in_use;
    uint32_t mempool_total;

    uint32_t cpu_pct_x100;
    uint64_t rss_bytes;
    uint64_t vsz_bytes;

    uint32_t cpu_busy_x100[NV_STATS_CPUS];
    uint16_t cpu_count;
    uint8_t worker_cpu[NV_STATS_CPUS];

    uint32_t subscribers_active;
    uint32_t subscribers_max;
    uint32_t subscribers_traffic;
    uint32_t subscribers_dhcp;
    uint32_t subscribers_radius;
    uint32_t oui_entries;

    struct {
        uint32_t leases_active;
        uint32_t leases_bound;
        uint32_t leases_offered;
        uint32_t leases_max;
        uint64_t discovers;
        uint64_t offers;
        uint64_t requests;
        uint64_t acks;
        uint64_t naks;
        uint64_t releases;
        uint64_t unicast_requests;
        uint64_t lease_expirations;
        uint64_t lease_saves;
        uint64_t lease_save_errors;
        uint32_t lease_load_entries;
        uint64_t pool_exhausted;
        uint64_t ignored_other_server;
        uint64_t invalid_requests;
        uint64_t dedup_suppressed[3]; /* discover, request, release */
        uint64_t tx_failures[3];      /* offer, ack, nak */
        uint64_t arp_requests;
        uint64_t arp_replies;
        uint64_t arp_tx_failures;
        uint64_t arp_dedup_suppressed;
        uint64_t ack_waiting_for_arp;
        uint64_t ack_to_gateway_arp_expired;
        uint64_t correlation_overwrites;
        uint64_t correlation_table_high_water;
    } dhcp;

    struct {
        uint64_t intercepted;
        uint64_t passthrough;
        uint64_t responses_rewritten;
        uint64_t responses_unmatched;
        uint64_t pending_queries;
        uint64_t pending_queries_high_water;
        uint64_t timeouts;
        uint64_t correlation_overwrites;
        uint64_t tx_failures[2];  /* upstream, client */
        uint64_t responses_by_rcode[6]; /* NOERROR, NXDOMAIN, SERVFAIL, REFUSED, FORMERR, OTHER */
    } dns;

    struct {
        uint32_t inflight;
        uint64_t completed_total;
        uint64_t stalls[5]; /* dhcp, arp, dns_query, dns_upstream, dns_failure */
        uint64_t overwrites_total;
        uint32_t high_water;
    } bringup;

    uint64_t subscriber_enrichment_hits;
    uint64_t subscriber_enrichment_misses;
} nv_stats_snapshot;

NV_API extern nv_stats_snapshot g_stats_cache;

typedef struct nv_stats_input {
    uint32_t source;
    uint64_t received_total;
    uint64_t dropped_total;
    uint32_t state;
    uint32_t loss_ppm;
} nv_stats_input;

#define NV_STATS_INPUT_LOG_ENTRIES 64
#define NV_STATS_INPUT_MESSAGE_BYTES 160

typedef struct nv_stats_input_log_entry {
    uint64_t time_ms; /* wall clock */
    uint32_t state;
    uint32_t source;
    uint32_t loss_ppm;
    uint32_t reserved;
    uint64_t window_ms;
    uint64_t window_received;
    uint64_t window_dropped;
    char message[NV_STATS_INPUT_MESSAGE_BYTES];
} nv_stats_input_log_entry;

NV_API void nv_stats_init(void);
NV_API const char *nv_input_source_name(uint32_t source);
NV_API const char *nv_input_health_name(uint32_t state);
NV_API uint32_t nv_input_loss_ppm(uint64_t received, uint64_t dropped);
NV_API uint32_t nv_input_health_next(uint32_t state, uint32_t ppm);
/* The newest min(max, count) health changes, oldest first; returns how many. */
NV_API uint32_t nv_stats_input_log(nv_stats_input_log_entry *out, uint32_t max);
NV_API void nv_stats_get_input(nv_stats_input *out);
NV_API void nv_stats_fold_input_window(nv_stats_snapshot *snapshot, uint64_t now_ms);
NV_API void nv_stats_aggregate(uint64_t flows_active);
NV_API int nv_stats_read_process_resources(uint32_t *cpu_pct_x100, uint64_t *rss_bytes, uint64_t *vsz_bytes);
NV_API const nv_stats_snapshot *nv_stats_get(void);
/* Logs the periodic statistics line (interval 0: nothing). */
NV_API void nv_stats_log_periodic(uint32_t interval_sec);
/* Aggregates once more, then logs every statistic. */
NV_API void nv_stats_dump_all(struct nv_flow_table *flow_table);
/* One /proc/<pid>/stat line: 0 with utime, stime (ticks), vsize (bytes) and rss (pages), or -1. */
NV_API int nv_parse_proc_stat_buf(const char *buffer, size_t length, uint64_t *utime, uint64_t *stime,
                                  uint64_t *vsize, uint64_t *rss);
/* Decimal-unit texts written into the caller's buffer (32 bytes are enough); return out. */
NV_API char *volume_pretty_print(uint64_t bytes, char *out, size_t size);
NV_API char *throughput_pretty_print(uint64_t bytes_per_sec, char *out, size_t size);
NV_API char *pkt_rate_pretty_print(uint64_t packets_per_sec, char *out, size_t size);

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

/* The detectors: six health signals scored against their running mean, in this order. */
#define NV_WELFORD_METRICS 6
#define NV_WELFORD_MEMPOOL_PCT_FREE 0
#define NV_WELFORD_FLOW_TABLE_PCT_FULL 1
#define NV_WELFORD_DELTA_IMISSED 2
#define NV_WELFORD_DELTA_RX_NOMBUF 3
#define NV_WELFORD_DROP_RATE 4
#define NV_WELFORD_EVICTION_RATE 5

typedef struct nv_welford {
    uint64_t n;
    double mean;
    double m2;
} nv_welford;

typedef struct nv_linear_reg {
    uint64_t n;
    uint64_t t0;
    uint64_t last_dx;
    double mean_x;
    double mean_y;
    double sxx;
    double sxy;
} nv_linear_reg;

NV_API void nv_welford_update(nv_welford *acc, int64_t value);
NV_API bool nv_welford_ready(const nv_welford *acc);
NV_API uint64_t nv_welford_stddev(const nv_welford *acc);
NV_API uint32_t nv_welford_zscore_x100(const nv_welford *acc, int64_t value);
NV_API const char *nv_welford_metric_name(uint32_t index);
NV_API void nv_linear_reg_update(nv_linear_reg *reg, uint64_t t_ms, double y);
NV_API bool nv_linear_reg_ready(const nv_linear_reg *reg);
NV_API int64_t nv_linear_reg_forecast_x1000(const nv_linear_reg *reg, uint64_t t_ms);
/* Seconds from the latest sample until the line meets threshold; 0 when it never does. */
NV_API int64_t nv_linear_reg_time_to_threshold(const nv_linear_reg *reg, double threshold, bool falling);

NV_API bool nv_stats_detectors_due(uint64_t now_ms);
/* One detector sample from the statistics snapshot, when one is due. */
NV_API void nv_stats_sample_detectors(uint64_t now_ms);
/* One detector sample from the live counters, when one is due. */
NV_API void nv_stats_sample_detectors_direct(uint64_t now_ms);
/* Fills min(count, 6) z-scores x 100 of the latest sample; all 0 while Welford is off. */
NV_API void nv_stats_get_anomaly_scores(uint32_t *scores_x100, uint32_t count);
/* Seconds until the pool runs dry and the table is full (0: no forecast); either may be null. */
NV_API void nv_stats_get_forecasts(int64_t *mempool_sec, int64_t *flowtable_sec);

/* The incident recorder: a ring of the latest health samples and the last eight incidents. */
#define NV_INCIDENT_RING_SAMPLES 300
#define NV_INCIDENT_PRE_TRIGGER_SAMPLES 200
#define NV_INCIDENT_POST_TRIGGER_SAMPLES 100
#define NV_INCIDENT_EVENTS 8
/* Room for the longest cause, "nic_backpressure+mbuf_exhaustion" (32 characters), and its NUL. */
#define NV_INCIDENT_ROOT_CAUSE_BYTES 40

#define NV_INCIDENT_NIC_DROP 0
#define NV_INCIDENT_MEMPOOL_CRITICAL 1
#define NV_INCIDENT_FLOW_TABLE_PRESSURE 2
#define NV_INCIDENT_MANUAL 3

#define NV_INCIDENT_SEVERITY_INFO 0
#define NV_INCIDENT_SEVERITY_WARNING 1
#define NV_INCIDENT_SEVERITY_CRITICAL 2

typedef struct nv_incident_sample {
    uint64_t ts;
    uint32_t mempool_pct_free;
    uint32_t flow_table_pct_full;
    uint32_t reserved;
    uint32_t dropped_delta;
    uint64_t imissed_delta;
    uint64_t rx_nombuf_delta;
} nv_incident_sample;

typedef struct nv_incident {
    uint32_t id;
    uint32_t type;
    uint32_t severity;
    uint64_t start_ms;
    uint64_t end_ms;
    uint32_t duration_ms;
    uint64_t peak_imissed_delta;
    uint32_t min_mempool_pct_free;
    uint32_t max_flow_table_pct_full;
    uint8_t port;
    char root_cause[NV_INCIDENT_ROOT_CAUSE_BYTES];
    uint32_t z_imissed_x100;
    uint32_t z_mempool_x100;
    uint32_t z_drop_rate_x100;
    uint16_t n_samples;
    nv_incident_sample samples[NV_INCIDENT_RING_SAMPLES];
} nv_incident;

/* Written on the control thread only; other threads read single fields with atomic loads. */
typedef struct nv_incident_recorder {
    nv_incident_sample ring[NV_INCIDENT_RING_SAMPLES];
    uint16_t head;
    uint16_t count;
    uint32_t prev_dropped_packets;
    uint64_t prev_imissed;
    uint64_t prev_rx_nombuf;
    bool prev_valid;
    uint8_t nic_drop_run;
    uint8_t mempool_low_run;
    bool active;
    uint16_t post_trigger_left;
    nv_incident *active_incident;
    nv_incident events[NV_INCIDENT_EVENTS];
    uint8_t event_head;
    uint8_t event_count;
    uint32_t id_counter;
    uint32_t count_by_type[4];
    uint64_t last_end_ms;
    bool enabled;
    uint32_t cooldown_sec;
} nv_incident_recorder;

NV_API nv_incident_recorder *nv_incident_recorder_init(uint32_t cooldown_sec, bool enabled);
NV_API void nv_incident_recorder_sample(nv_incident_recorder *recorder, const nv_stats_snapshot *stats, uint64_t now_ms,
                                        uint32_t z_imissed_x100, uint32_t z_mempool_x100, uint32_t z_drop_rate_x100);
NV_API void nv_incident_recorder_manual_trigger(nv_incident_recorder *recorder);
/* The min(max, count) newest incidents, oldest first; returns how many were copied. */
NV_API uint32_t nv_incident_recorder_get_events(const nv_incident_recorder *recorder, nv_incident *out, uint32_t max);
/* The incident opened last (also while it is recording), or null. */
NV_API const nv_incident *nv_incident_recorder_get_latest(const nv_incident_recorder *recorder);
NV_API const char *nv_incident_type_name(uint32_t type);
NV_API const char *nv_incident_severity_name(uint32_t severity);
/* What the metrics show of the recorder: incidents by type (nic_drop, mempool_critical,
 * flow_table_pressure, manual), whether one is active, and the all-time count. */
typedef struct nv_incident_counts {
    uint32_t by_type[4];
    uint32_t active;
    uint32_t all_time;
} nv_incident_counts;
NV_API void nv_incident_recorder_read_counts(const nv_incident_recorder *recorder, nv_incident_counts *out);
NV_API void nv_incident_recorder_free(nv_incident_recorder *recorder);

NV_EXTERN_C_END

#endif
