/*
 * The flow log as the runtime's producers see it: a process-wide current logger that the
 * packet path, expiry, UPDATE emission and the live table feed with NEW, UPDATE and END
 * records. Every producer goes through the current instance and does nothing when it is null.
 */
#ifndef NV_FLOWLOG_H
#define NV_FLOWLOG_H

#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct cJSON;
struct nv_flow;

typedef struct nv_flowlog nv_flowlog;

/* Settings of a logger built without back ends. The capture input fills it with
 * 1, 2048, 32, 100, 0, -1, 0. */
typedef struct nv_flowlog_config {
    uint32_t version;            /* always 1 */
    uint32_t ring_size;          /* slots per producer ring */
    uint32_t batch_size;
    uint32_t flush_interval_ms;
    uint32_t update_interval_ms; /* 0: no UPDATE records */
    int32_t cpu_affinity;        /* -1: none */
    uint16_t aux_producers;
} nv_flowlog_config;

/* Counters of a logger, in this order; the last two are not read by the runtime. */
typedef struct nv_flowlog_stats {
    uint64_t records_enqueued;
    uint64_t records_dropped;
    uint64_t records_written;
    uint64_t write_errors;
    uint64_t bytes_written;
    uint64_t named_field_snapshot_discards;
    uint64_t classifier_dictionary_misses;
    uint64_t named_field_group_truncations;
    uint64_t reserved[2];
} nv_flowlog_stats;

/* Clock domains of record times. */
#define NV_FLOWLOG_CLOCK_MONOTONIC 0
#define NV_FLOWLOG_CLOCK_CAPTURE 1

/* Builds a logger from the document's "flow_logger" section; null when it is missing,
 * disabled or cannot be built (the caller then runs without a flow log). */
NV_API nv_flowlog *nv_flowlog_init(const struct cJSON *document);
/* Builds a logger with no back ends; null when memory runs out or a ring cannot be made. */
NV_API nv_flowlog *nv_flowlog_init_config(const nv_flowlog_config *config);
/* Adds a back end by type name ("stdout" needs no options); negative on failure. */
NV_API int nv_flowlog_add_backend(nv_flowlog *logger, const char *type, const struct cJSON *options);
NV_API void nv_flowlog_set_clock_domain(nv_flowlog *logger, int32_t domain);
/* 0 or more once the logger thread runs; -1 when it already runs, has no back end, or the
 * clock offset cannot be sampled. */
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

/* Producers. Each returns a value whose low bit is 1 when the record was queued, 0 when the
 * logger is not running or the calling worker's ring is full. */
NV_API int nv_flowlog_new_at(nv_flowlog *logger, struct nv_flow *flow, uint64_t time_ms, uint32_t worker_id);
NV_API int nv_flowlog_update_at(nv_flowlog *logger, struct nv_flow *flow, uint64_t boundary_ms,
                                uint32_t worker_id);
/* Copies all it needs: the flow entry may be reused as soon as this returns. */
NV_API int nv_flowlog_end_at(nv_flowlog *logger, struct nv_flow *flow, uint8_t end_reason, uint64_t end_ms,
                             uint32_t worker_id);

/* Offset wall clock minus monotonic clock in ms: 1 and the offset, or 0 when a clock cannot be read. */
NV_API int nv_flowlog_live_clock_offset(int64_t *offset_ms);
/* Asks a running logger thread to reopen its back ends' files; otherwise nothing happens. */
NV_API void nv_flowlog_reopen(nv_flowlog *logger);
/* Fills the counters; nothing happens when either argument is null. */
NV_API void nv_flowlog_get_stats(const nv_flowlog *logger, nv_flowlog_stats *stats);

NV_EXTERN_C_END

#endif
