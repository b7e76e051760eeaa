/*
 * Tables of the Parquet flow store: flows, usage and resources. Writers and readers take
 * column positions from the exported column tables (or the index names below, which match
 * them), so both sides agree on one order. Also the two small JSON helpers of the store.
 */
#ifndef NV_PARQUET_SCHEMA_H
#define NV_PARQUET_SCHEMA_H

#include <stddef.h>
#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct carquet_schema;

/* Stored in every row of the flows table and in each file's metadata. */
#define NV_PARQUET_SCHEMA_VERSION 16
#define NV_PARQUET_META_SCHEMA_VERSION "norvane.schema_version"
#define NV_PARQUET_META_SOURCE_ID "norvane.source_id"

/* Column kinds: how a column maps to Parquet types. */
#define NV_PARQUET_KIND_INT32 0u /* INT32, required */
#define NV_PARQUET_KIND_INT64 1u /* INT64, required */
#define NV_PARQUET_KIND_UINT64 2u /* INT64 as unsigned 64-bit integer, required */
#define NV_PARQUET_KIND_TIMESTAMP 3u /* INT64 timestamp ms UTC, required */
#define NV_PARQUET_KIND_NULLABLE_TIMESTAMP 4u /* same, optional: null when 0 */
#define NV_PARQUET_KIND_STRING 5u /* BYTE_ARRAY text, required */
#define NV_PARQUET_KIND_JSON 6u /* BYTE_ARRAY JSON, required */
#define NV_PARQUET_KIND_NULLABLE_JSON 7u /* same, optional: null when empty or {} */

typedef struct nv_parquet_column {
    const char *name;
    uint32_t kind;
} nv_parquet_column;

typedef struct nv_parquet_kind_layout_t {
    int32_t physical; /* carquet_physical_type */
    int32_t logical; /* carquet_logical_type */
    uint8_t nullable; /* 1: optional column */
    uint8_t byte_array;
} nv_parquet_kind_layout_t;

#define NV_PARQUET_FLOW_COLUMNS 62
#define NV_PARQUET_USAGE_COLUMNS 11
#define NV_PARQUET_RESOURCES_COLUMNS 13

NV_API extern const nv_parquet_column nv_parquet_flow_columns[NV_PARQUET_FLOW_COLUMNS];
NV_API extern const nv_parquet_column nv_parquet_usage_columns[NV_PARQUET_USAGE_COLUMNS];
NV_API extern const nv_parquet_column nv_parquet_resources_columns[NV_PARQUET_RESOURCES_COLUMNS];

/* Positions in nv_parquet_flow_columns. */
enum nv_parquet_flow_column_index {
    NV_PQ_FLOW_SCHEMA_VERSION = 0,
    NV_PQ_FLOW_TIMESTAMP,
    NV_PQ_FLOW_TYPE,
    NV_PQ_FLOW_FLOW_ID,
    NV_PQ_FLOW_IP_VERSION,
    NV_PQ_FLOW_SRC_IP,
    NV_PQ_FLOW_DST_IP,
    NV_PQ_FLOW_SRC_PORT,
    NV_PQ_FLOW_DST_PORT,
    NV_PQ_FLOW_PROTO,
    NV_PQ_FLOW_BASE_APP_ID,
    NV_PQ_FLOW_BASE_APP,
    NV_PQ_FLOW_APP_ID,
    NV_PQ_FLOW_APP,
    NV_PQ_FLOW_APP_CATEGORY,
    NV_PQ_FLOW_APP_VENDOR,
    NV_PQ_FLOW_MATCHED_SIGNATURE,
    NV_PQ_FLOW_ACTION,
    NV_PQ_FLOW_CLASSIFIERS,
    NV_PQ_FLOW_CLASSIFIER_REVISION,
    NV_PQ_FLOW_SCORES,
    NV_PQ_FLOW_BYTES_BLOCKED,
    NV_PQ_FLOW_FLOW_START_TS,
    NV_PQ_FLOW_FLOW_LAST_TS,
    NV_PQ_FLOW_LOG_TS,
    NV_PQ_FLOW_AGGREGATE_DURATION_MS,
    NV_PQ_FLOW_AGGREGATE_BYTES_IN,
    NV_PQ_FLOW_AGGREGATE_BYTES_OUT,
    NV_PQ_FLOW_AGGREGATE_BYTES_TOTAL,
    NV_PQ_FLOW_AGGREGATE_PKTS_IN,
    NV_PQ_FLOW_AGGREGATE_PKTS_OUT,
    NV_PQ_FLOW_AGGREGATE_PKTS_TOTAL,
    NV_PQ_FLOW_INTERVAL_START_TS,
    NV_PQ_FLOW_INTERVAL_END_TS,
    NV_PQ_FLOW_INTERVAL_DURATION_MS,
    NV_PQ_FLOW_INTERVAL_BYTES_IN,
    NV_PQ_FLOW_INTERVAL_BYTES_OUT,
    NV_PQ_FLOW_INTERVAL_BYTES_TOTAL,
    NV_PQ_FLOW_INTERVAL_PKTS_IN,
    NV_PQ_FLOW_INTERVAL_PKTS_OUT,
    NV_PQ_FLOW_INTERVAL_PKTS_TOTAL,
    NV_PQ_FLOW_INTERVAL_BPS_IN,
    NV_PQ_FLOW_INTERVAL_BPS_OUT,
    NV_PQ_FLOW_INTERVAL_BPS_TOTAL,
    NV_PQ_FLOW_FIRST_SEEN_C2S,
    NV_PQ_FLOW_LAST_SEEN_C2S,
    NV_PQ_FLOW_FIRST_SEEN_S2C,
    NV_PQ_FLOW_LAST_SEEN_S2C,
    NV_PQ_FLOW_SERVER_NETWORK_DELAY,
    NV_PQ_FLOW_CLIENT_NETWORK_DELAY,
    NV_PQ_FLOW_SERVER_DATA_DELAY,
    NV_PQ_FLOW_END_REASON,
    NV_PQ_FLOW_HOSTNAME,
    NV_PQ_FLOW_INSPECTION,
    NV_PQ_FLOW_BEHAVIOR,
    NV_PQ_FLOW_ANALYSIS,
    NV_PQ_FLOW_HEURISTICS,
    NV_PQ_FLOW_GEO,
    NV_PQ_FLOW_PROCESS,
    NV_PQ_FLOW_SUBSCRIBER_ID,
    NV_PQ_FLOW_SUBSCRIBER_NAME,
    NV_PQ_FLOW_DEVICE
};

/* Positions in nv_parquet_usage_columns. */
enum nv_parquet_usage_column_index {
    NV_PQ_USAGE_BUCKET_START = 0,
    NV_PQ_USAGE_APP,
    NV_PQ_USAGE_APP_CATEGORY,
    NV_PQ_USAGE_SUBSCRIBER_ID,
    NV_PQ_USAGE_PROCESS_APPLICATION_ID,
    NV_PQ_USAGE_BYTES_IN,
    NV_PQ_USAGE_BYTES_OUT,
    NV_PQ_USAGE_PKTS_IN,
    NV_PQ_USAGE_PKTS_OUT,
    NV_PQ_USAGE_FLOWS_STARTED,
    NV_PQ_USAGE_RECORDS
};

/* Positions in nv_parquet_resources_columns. */
enum nv_parquet_resources_column_index {
    NV_PQ_RES_BUCKET_START = 0,
    NV_PQ_RES_APPLICATION_ID,
    NV_PQ_RES_APPLICATION_ID_TYPE,
    NV_PQ_RES_PROCESS_NAME,
    NV_PQ_RES_CPU_TIME_MS,
    NV_PQ_RES_GPU_TIME_MS,
    NV_PQ_RES_ENERGY_MJ,
    NV_PQ_RES_MEMORY_PEAK_BYTES,
    NV_PQ_RES_MEMORY_BYTE_SECONDS,
    NV_PQ_RES_DISK_READ_BYTES,
    NV_PQ_RES_DISK_WRITE_BYTES,
    NV_PQ_RES_SAMPLES,
    NV_PQ_RES_PROCESSES
};

/* Usage rows are grouped into 15-minute buckets. */
#define NV_PARQUET_BUCKET_MS 900000ull

/* The six counters of one usage row. */
typedef struct nv_parquet_usage_counters {
    uint64_t bytes_in;
    uint64_t bytes_out;
    uint64_t pkts_in;
    uint64_t pkts_out;
    int64_t flows_started;
    int64_t records;
} nv_parquet_usage_counters;

/* Physical and logical type of a kind; an unknown kind gives plain INT64. */
NV_API nv_parquet_kind_layout_t nv_parquet_kind_layout(uint32_t kind);
/* One top-level column per entry, in order; null on any failure. Free with
 * carquet_schema_free. */
NV_API struct carquet_schema *nv_parquet_schema_create(const nv_parquet_column *columns, size_t count);
/* Bucket start of a log time: ((log_ts - 1) div 15 min) x 15 min, 0 for 0, so a row logged
 * exactly on a quarter hour counts in the quarter that ends there. */
NV_API uint64_t nv_parquet_usage_bucket(uint64_t log_ts_ms);
/* Adds one record's interval values; flows_started counts type "NEW". */
NV_API void nv_parquet_usage_add_record(nv_parquet_usage_counters *counters, uint64_t bytes_in, uint64_t bytes_out,
                                        uint64_t pkts_in, uint64_t pkts_out, const char *type, size_t type_length);
/* 1 when the bytes are exactly one valid JSON value (blanks around allowed), else 0. */
NV_API int nv_parquet_json_valid(const char *text, size_t length);
/* Copies the decoded string value of the top-level member key of a JSON object into buffer
 * (zero-terminated); returns its byte length, or -1 (absent, not a string, does not fit). */
NV_API int nv_parquet_json_string_member(const char *text, size_t length, const char *key, char *buffer, size_t size);

NV_EXTERN_C_END

#endif
