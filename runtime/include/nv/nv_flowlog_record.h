/*
 * One flow-log record (NEW, UPDATE or END) as the producers build it in a ring slot, and the
 * names the logger thread resolves for it before every back end sees the pair. The record is
 * plain data copied byte for byte; its last member is the subscriber binding reference that
 * whoever consumes the record releases.
 */
#ifndef NV_FLOWLOG_RECORD_H
#define NV_FLOWLOG_RECORD_H

#include <stddef.h>
#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct nv_flow;

/* Record types. */
#define NV_FLOWLOG_NEW 1
#define NV_FLOWLOG_UPDATE 2
#define NV_FLOWLOG_END 3

/* End reasons (END records only; 0 otherwise). */
#define NV_FLOWLOG_END_TCP_FIN 1
#define NV_FLOWLOG_END_TCP_RST 2
#define NV_FLOWLOG_END_TIMEOUT 3
#define NV_FLOWLOG_END_EVICTED 4
#define NV_FLOWLOG_END_SHUTDOWN 5

#define NV_FLOWLOG_MAX_FIELDS 64
#define NV_FLOWLOG_FIELD_VALUE_BYTES 512
#define NV_FLOWLOG_HOSTNAME_BYTES 256
#define NV_FLOWLOG_SIGNATURE_BYTES 64
#define NV_FLOWLOG_LABEL_BYTES 32
#define NV_FLOWLOG_CLASSIFIERS 8
#define NV_FLOWLOG_SCORES 4
#define NV_FLOWLOG_APP_NAME_BYTES 48
#define NV_FLOWLOG_APP_TEXT_BYTES 256
#define NV_FLOWLOG_POLICY_NAME_BYTES 32
#define NV_FLOWLOG_REVISION_BYTES 17

/* Types of published fields. */
#define NV_FLOWLOG_FIELD_STRING 1
#define NV_FLOWLOG_FIELD_BYTES 2
#define NV_FLOWLOG_FIELD_U8 3
#define NV_FLOWLOG_FIELD_U16 4
#define NV_FLOWLOG_FIELD_U32 5
#define NV_FLOWLOG_FIELD_U64 6
#define NV_FLOWLOG_FIELD_I32 7
#define NV_FLOWLOG_FIELD_BOOL 8
#define NV_FLOWLOG_FIELD_FLOAT 9
#define NV_FLOWLOG_FIELD_ADDRESS 10

/* One plug-in-published field. Strings and bytes: value holds a uint16 offset (host order)
 * into the record's field_values with length bytes there. Fixed-size values sit at the
 * start of value; an address has aux 4 (4 bytes) or 6 (16 bytes). */
typedef struct nv_flowlog_field {
    uint32_t field_id;
    uint8_t type;
    uint8_t flags; /* non-zero when the published value was cut */
    uint8_t aux;
    uint8_t reserved;
    uint16_t length;
    uint8_t value[16];
} nv_flowlog_field;

typedef struct nv_flowlog_score_pair {
    uint8_t rating; /* 0: no score */
    uint8_t term; /* 1-based term index */
} nv_flowlog_score_pair;

typedef struct nv_flowlog_record {
    uint8_t type;
    uint8_t end_reason;
    uint16_t worker_id;
    uint32_t flow_id;
    uint64_t log_ts;
    uint64_t flow_start_ts;
    uint64_t flow_last_ts;
    uint64_t aggregate_duration_ms;
    uint64_t interval_start_ts;
    uint64_t interval_end_ts;
    uint64_t interval_duration_ms;
    uint64_t first_seen_c2s;
    uint64_t last_seen_c2s;
    uint64_t first_seen_s2c;
    uint64_t last_seen_s2c;
    int32_t server_network_delay;
    int32_t client_network_delay;
    int32_t server_data_delay;
    uint8_t ip_version;
    uint8_t proto;
    uint16_t src_port;
    uint16_t dst_port;
    uint32_t src_ip4; /* network byte order */
    uint32_t dst_ip4;
    uint8_t src_ip6[16];
    uint8_t dst_ip6[16];
    uint16_t base_app_id;
    uint16_t app_id;
    uint8_t action;
    uint8_t flow_type;
    uint8_t flags;
    uint64_t aggregate_bytes_in;
    uint64_t aggregate_bytes_out;
    uint64_t aggregate_bytes_total;
    uint32_t aggregate_pkts_in;
    uint32_t aggregate_pkts_out;
    uint32_t aggregate_pkts_total;
    uint64_t interval_bytes_in;
    uint64_t interval_bytes_out;
    uint64_t interval_bytes_total;
    uint32_t interval_pkts_in;
    uint32_t interval_pkts_out;
    uint32_t interval_pkts_total;
    uint64_t interval_bps_in;
    uint64_t interval_bps_out;
    uint64_t interval_bps_total;
    uint64_t bytes_blocked;
    uint64_t bytes_shaped;
    char hostname[NV_FLOWLOG_HOSTNAME_BYTES];
    char matched_signature[NV_FLOWLOG_SIGNATURE_BYTES];
    uint16_t field_count;
    uint16_t field_bytes;
    nv_flowlog_field fields[NV_FLOWLOG_MAX_FIELDS];
    uint8_t field_values[NV_FLOWLOG_FIELD_VALUE_BYTES];
    uint8_t subscriber_mac[6];
    char subscriber_name[NV_FLOWLOG_LABEL_BYTES];
    char device_detected[NV_FLOWLOG_LABEL_BYTES];
    uint32_t classifier_generation;
    uint16_t classifier_values[NV_FLOWLOG_CLASSIFIERS]; /* 0: none, else value index + 1 */
    nv_flowlog_score_pair score_pairs[NV_FLOWLOG_SCORES];
    uint64_t subscriber_binding; /* retained binding handle; 0 when none */
} nv_flowlog_record;

typedef struct nv_flowlog_classifier_name {
    uint8_t slot;
    uint16_t value_index;
    char name[NV_FLOWLOG_POLICY_NAME_BYTES];
    char value[NV_FLOWLOG_POLICY_NAME_BYTES];
} nv_flowlog_classifier_name;

typedef struct nv_flowlog_score_name {
    uint8_t slot;
    uint8_t rating;
    uint8_t term_index;
    char name[NV_FLOWLOG_POLICY_NAME_BYTES];
    char term[NV_FLOWLOG_POLICY_NAME_BYTES];
} nv_flowlog_score_name;

typedef struct nv_flowlog_names {
    char base_app[NV_FLOWLOG_APP_NAME_BYTES];
    char app[NV_FLOWLOG_APP_NAME_BYTES];
    char app_category[NV_FLOWLOG_APP_TEXT_BYTES];
    uint8_t classifier_count;
    uint8_t classifier_unresolved; /* classifier renderings print null */
    nv_flowlog_classifier_name classifiers[NV_FLOWLOG_CLASSIFIERS];
    char app_vendor[NV_FLOWLOG_APP_TEXT_BYTES];
    uint8_t score_count;
    nv_flowlog_score_name scores[NV_FLOWLOG_SCORES];
    char classifier_revision[NV_FLOWLOG_REVISION_BYTES];
} nv_flowlog_names;

/* Record size without the trailing binding handle: what back ends and statistics count. */
#define NV_FLOWLOG_RECORD_PAYLOAD_BYTES offsetof(nv_flowlog_record, subscriber_binding)

/* Text forms shared by every text rendering; never null ("???" and "unknown" for others). */
NV_API const char *nv_backend_log_type_str(uint8_t type);
NV_API const char *nv_backend_end_reason_str(uint8_t reason);

/* An UPDATE-shaped record of a flow without a logger, for the live flow view. */
NV_API void nv_flowlog_live_snapshot(const struct nv_flow *flow, nv_flowlog_record *out_record, int64_t offset_ms,
                                     uint64_t now_ms);

/* Application names of the pair; the caller holds an online application-registry reader
 * slot. 0 on success, non-zero when the registry cannot be read. */
NV_API int nv_flowlog_copy_app_names(uint16_t base_app_id, uint16_t app_id, nv_flowlog_names *names);

/* Classifier and score names from the classifier dictionary; classifier_values or
 * score_pairs may be null to leave that part out. */
NV_API void nv_flowlog_name_policy(uint32_t classifier_generation, const uint16_t *classifier_values,
                                   const nv_flowlog_score_pair *score_pairs, nv_flowlog_names *names);

NV_EXTERN_C_END

#endif
