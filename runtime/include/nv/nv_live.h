/*
 * The live table: one watcher at a time (the live service) samples the bound flow table as
 * fixed-size live records, collects a record for every flow that ends while it watches,
 * renders a sampled flow as flow-log JSON and resolves classifier and score names.
 * Errors are negative system error numbers.
 */
#ifndef NV_LIVE_H
#define NV_LIVE_H

#include <stddef.h>
#include <stdint.h>

#include "nv_api.h"
#include "nv_flow.h"
#include "nv_ip_addr.h"

NV_EXTERN_C_BEGIN

#define NV_LIVE_FORMAT 5
#define NV_LIVE_RING_MAX 4096
#define NV_LIVE_HOSTNAME_BYTES 256
#define NV_LIVE_SIGNATURE_BYTES 64
#define NV_LIVE_LABEL_BYTES 64
#define NV_LIVE_PROCESS_NAME_BYTES 32
#define NV_LIVE_PROCESS_APP_BYTES 64
#define NV_LIVE_NAME_BYTES 32

/* One flow; the layout is shared with the live service plug-in. */
typedef struct nv_live_record {
    uint64_t creation_seq; /* identifies the flow across samples */
    uint64_t first_seen_ms;
    uint64_t last_seen_ms;
    uint64_t end_ms; /* ended flows only, else 0 */
    uint64_t bytes_in;
    uint64_t bytes_out;
    uint32_t pkts_in;
    uint32_t pkts_out;
    nv_ip_addr src_ip;
    nv_ip_addr dst_ip;
    uint32_t flow_id;
    uint32_t base_app;
    uint32_t app;
    int32_t server_network_delay_us; /* -1 unknown */
    int32_t client_network_delay_us;
    int32_t server_data_delay_us;
    uint16_t src_port;
    uint16_t dst_port;
    uint8_t proto;
    uint8_t end_reason; /* ended flows only, else 0 */
    uint8_t confirmed;
    uint8_t client_is_dst;
    uint8_t subscriber_mac[6];
    char hostname[NV_LIVE_HOSTNAME_BYTES];
    char matched_signature[NV_LIVE_SIGNATURE_BYTES];
    char subscriber_name[NV_LIVE_LABEL_BYTES];
    char device_label[NV_LIVE_LABEL_BYTES];
    uint32_t process_id; /* 0 unknown */
    char process_name[NV_LIVE_PROCESS_NAME_BYTES];
    char process_app_id[NV_LIVE_PROCESS_APP_BYTES];
    uint32_t classifier_generation;
    uint16_t classifiers[NV_FLOW_CLASSIFIERS];
    nv_flow_score scores[NV_FLOW_SCORES];
} nv_live_record;

typedef struct nv_live_session_info {
    uint32_t format; /* NV_LIVE_FORMAT */
    uint32_t max_flows;
    uint32_t ring_capacity;
    uint32_t clock_domain; /* NV_FLOW_CLOCK_LIVE or NV_FLOW_CLOCK_CAPTURE */
    uint64_t dropped;
} nv_live_session_info;

typedef struct nv_live_counts {
    uint32_t written;
    uint32_t busy; /* sample only: flows skipped because a worker held them */
    uint64_t dropped; /* ended records lost so far */
} nv_live_counts;

typedef struct nv_live_classifier_pair {
    char name[NV_LIVE_NAME_BYTES];
    char value[NV_LIVE_NAME_BYTES];
} nv_live_classifier_pair;

typedef struct nv_classifier_names {
    char revision[17];
    nv_live_classifier_pair classifiers[NV_FLOW_CLASSIFIERS];
} nv_classifier_names;

typedef struct nv_score_names {
    char scores[NV_FLOW_SCORES][NV_LIVE_NAME_BYTES];
    char levels[NV_FLOW_SCORES][NV_LIVE_NAME_BYTES];
} nv_score_names;

/* The flow table's side: created with it, fed by its creation and finalization. */
/* Creates the table's live table and sets its clock domain to live: 0, or -NV_ENOMEM. */
NV_API int nv_live_table_init(nv_flow_table *table);
/* Unbinds and frees the table's live table. */
NV_API void nv_live_table_cleanup(nv_flow_table *table);
/* Stores the creation sequence (the inserts count at creation) for the flow's entry. */
NV_API void nv_live_created(nv_flow_table *table, nv_flow *flow, uint64_t creation_seq);
/* A flow of the table was finalized: collected while a session runs. */
NV_API void nv_live_ended(nv_flow_table *table, nv_flow *flow, uint8_t end_reason, uint64_t end_ms);

/* Binding: 0, -NV_EINVAL without a table or live table, -NV_EBUSY while another is bound. */
NV_API int nv_live_bind(nv_flow_table *table);
/* When table is the bound one: stops its session and forgets it. */
NV_API void nv_live_unbind(nv_flow_table *table);

/* Sessions, one at a time over all tables. */
NV_API int nv_live_start(uint32_t ring_capacity, uint32_t *session_id, nv_live_session_info *info);
/* 0 also for the session stopped last; -NV_ESTALE for any other id. */
NV_API int nv_live_stop(uint32_t session_id);
/* Every active flow; records must hold the table's max flows. */
NV_API int nv_live_sample(uint32_t session_id, nv_live_record *records, uint32_t capacity, nv_live_counts *counts);
/* Ended records collected since the last drain. */
NV_API int nv_live_drain(uint32_t session_id, nv_live_record *records, uint32_t capacity, nv_live_counts *counts);
/* The flow of the last sample with this creation sequence as flow-log JSON: its length. */
NV_API int nv_live_flow_json(uint32_t session_id, uint64_t creation_seq, char *buffer, size_t size);

/* Names in the record's dictionary generation: 0, -NV_ENOENT when not resolvable, -NV_EINVAL. */
NV_API int nv_live_classifier_names(const nv_live_record *record, nv_classifier_names *out);
NV_API int nv_live_score_names(const nv_live_record *record, nv_score_names *out);
/* The newest classifier dictionary generation. */
NV_API uint32_t nv_live_score_generation(void);

NV_EXTERN_C_END

#endif
