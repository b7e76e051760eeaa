/*
 * The flow log as the runtime's producers see it: a process-wide current logger that the
 * packet path, expiry, UPDATE emission and the live table feed with NEW, UPDATE and END
 * records. Every producer goes through the current instance and does nothing when it is null.
 */
#ifndef NV_FLOWLOG_H
#define NV_FLOWLOG_H

#include <stddef.h>
#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct cJSON;
struct nv_flow;

typedef struct nv_flowlog nv_flowlog;

/* Settings of a logger built without back ends. The capture input fills it with
 * 1, 2048, 32, 100, 0, -1, 0. */
typedef struct nv_flowlog_config {
    uint32_t version; /* always 1 */
    uint32_t ring_size; /* slots per producer ring */
    uint32_t batch_size;
    uint32_t flush_interval_ms;
    uint32_t update_interval_ms; /* 0: no UPDATE records */
    int32_t cpu_affinity; /* -1: none */
    uint16_t aux_producers;
} nv_flowlog_config;

/* Counters of a logger, in this order. bytes_written counts the records taken from the rings
 * times the record size without its binding handle. */
typedef struct nv_flowlog_stats {
    uint64_t records_enqueued;
    uint64_t records_dropped;
    uint64_t records_written;
    uint64_t write_errors;
    uint64_t bytes_written;
    uint64_t named_field_snapshot_discards;
    uint64_t classifier_dictionary_misses;
    uint64_t named_field_group_truncations;
    uint64_t clock_bridge_refreshes;
    uint64_t clock_steps;
} nv_flowlog_stats;

/* Why a producer call refused a record (the logger was running). */
#define NV_FLOWLOG_DROP_RING_FULL 0 /* the calling thread's ring had no free slot */
#define NV_FLOWLOG_DROP_NO_RING 1 /* every ring was claimed by other threads */
#define NV_FLOWLOG_DROP_CAUSES 2

/* Records refused by the producer calls, by kind (index: record type - 1, so NEW, UPDATE,
 * END) and cause. Their sum is records_dropped. */
typedef struct nv_flowlog_drop_stats {
    uint64_t dropped[3][NV_FLOWLOG_DROP_CAUSES];
} nv_flowlog_drop_stats;

/* Clock domains of record times. */
#define NV_FLOWLOG_CLOCK_MONOTONIC 0
#define NV_FLOWLOG_CLOCK_CAPTURE 1

/* Checks the "flow_logger" section of a whole configuration: 0, or -4 with the first problem
 * in errbuf (when given). */
NV_API int nv_flowlog_validate_config(const struct cJSON *root, char *errbuf, size_t errsize);

/* Builds a logger from the document's "flow_logger" section; null when it is missing,
 * disabled or cannot be built (the caller then runs without a flow log). */
NV_API nv_flowlog *nv_flowlog_init(const struct cJSON *document);
/* Builds a logger with no back ends; null when memory runs out or a ring cannot be made. */
NV_API nv_flowlog *nv_flowlog_init_config(const nv_flowlog_config *config);
/* Adds a back end by type name ("stdout" needs no options); negative on failure. */
NV_API int nv_flowlog_add_backend(nv_flowlog *logger, const char *type, const struct cJSON *options);
/* Adds a back end whose type is the config's "type"; 0 or -1. */
NV_API int nv_flowlog_add_backend_json(nv_flowlog *logger, const struct cJSON *config);
NV_API void nv_flowlog_set_clock_domain(nv_flowlog *logger, int32_t domain);
NV_API int32_t nv_flowlog_get_clock_domain(const nv_flowlog *logger);
/* 0 once the logger thread runs; -1 when it already runs, has no back end, or its thread
 * could not start. */
NV_API int nv_flowlog_start(nv_flowlog *logger);
/* Stops the logger thread after draining the rings. */
NV_API void nv_flowlog_stop(nv_flowlog *logger);
/* Frees a stopped logger and its back ends. */
NV_API void nv_flowlog_cleanup(nv_flowlog *logger);

/* The process-wide current logger, stored and read atomically. */
NV_API void nv_flowlog_set_instance(nv_flowlog *logger);
NV_API nv_flowlog *nv_flowlog_get_instance(void);

/* UPDATE interval in ms; 0 for none or a null logger. */
NV_API uint32_t nv_flowlog_get_update_interval_ms(const nv_flowlog *logger);

/* Producers. Each returns 1 when the record was queued, 0 when the logger is absent or not
 * running, the flow is null, or the calling thread has no ring or its ring is full. The
 * plain forms stamp the record with the flow's last-seen time. */
NV_API int nv_flowlog_new(nv_flowlog *logger, struct nv_flow *flow, uint32_t worker_id);
NV_API int nv_flowlog_update(nv_flowlog *logger, struct nv_flow *flow, uint32_t worker_id);
NV_API int nv_flowlog_end(nv_flowlog *logger, struct nv_flow *flow, uint8_t end_reason, uint32_t worker_id);
NV_API int nv_flowlog_new_at(nv_flowlog *logger, struct nv_flow *flow, uint64_t time_ms, uint32_t worker_id);
NV_API int nv_flowlog_update_at(nv_flowlog *logger, struct nv_flow *flow, uint64_t boundary_ms, uint32_t worker_id);
/* Copies all it needs: the flow entry may be reused as soon as this returns. */
NV_API int nv_flowlog_end_at(nv_flowlog *logger, struct nv_flow *flow, uint8_t end_reason, uint64_t end_ms,
                             uint32_t worker_id);

/* For producers that may wait instead of losing a record (capture-file replay, the shutdown
 * flush): waits until the calling thread's ring has a free slot and returns 1; returns 0 at
 * once, or as soon as the logger stops, when the logger is absent or not running or the thread
 * has no ring. The producer calls above never wait. */
NV_API int nv_flowlog_wait_for_room(nv_flowlog *logger);
/* 1 when the logger runs and the calling thread's ring has a free slot now; never waits and
 * counts nothing (a producer that retries asks this instead of counting each refusal). */
NV_API int nv_flowlog_has_room(nv_flowlog *logger);

/* 1 and the logger's current offset when its clock domain is 0 and an offset is valid, else 0. */
NV_API int nv_flowlog_realtime_offset_ms(const nv_flowlog *logger, int64_t *out);
/* Offset wall clock minus monotonic clock in ms: 1 and the offset, or 0 when a clock cannot be read. */
NV_API int nv_flowlog_live_clock_offset(int64_t *offset_ms);
/* Asks a running logger thread to reopen its back ends' files; otherwise nothing happens. */
NV_API void nv_flowlog_reopen(nv_flowlog *logger);
/* Fills the counters; nothing happens when either argument is null. */
NV_API void nv_flowlog_get_stats(const nv_flowlog *logger, nv_flowlog_stats *stats);
/* Fills the refused-record counts by kind and cause; nothing happens when either argument is null. */
NV_API void nv_flowlog_get_drop_stats(const nv_flowlog *logger, nv_flowlog_drop_stats *stats);
/* Zeroes every counter and each ring's statistics. */
NV_API void nv_flowlog_reset_stats(nv_flowlog *logger);
/* Prints the counters, ring fills and back-end counters on standard output. */
NV_API void nv_flowlog_print_stats(const nv_flowlog *logger);

/* Test hooks: publish an offset as the periodic refresh does (clock domain 0 only, else 0);
 * the offset a record of the flow would use, latched as record building does. */
NV_API int nv_flowlog_test_publish_offset(nv_flowlog *logger, int64_t offset_ms);
NV_API int64_t nv_flowlog_test_select_offset(nv_flowlog *logger, struct nv_flow *flow);

NV_EXTERN_C_END

#endif
