/* The column tables of the Parquet flow store. Their order is the file order; the index
 * names in nv_parquet_schema.h follow it, checked below so the two cannot drift apart. */
#include "nv/nv_parquet_schema.h"

#define K_I32 NV_PARQUET_KIND_INT32
#define K_I64 NV_PARQUET_KIND_INT64
#define K_U64 NV_PARQUET_KIND_UINT64
#define K_TS NV_PARQUET_KIND_TIMESTAMP
#define K_TSN NV_PARQUET_KIND_NULLABLE_TIMESTAMP
#define K_STR NV_PARQUET_KIND_STRING
#define K_JSON NV_PARQUET_KIND_JSON
#define K_JSONN NV_PARQUET_KIND_NULLABLE_JSON

extern "C" {

const nv_parquet_column nv_parquet_flow_columns[NV_PARQUET_FLOW_COLUMNS] = {
    {"schema_version", K_I32},
    {"timestamp", K_TS},
    {"type", K_STR},
    {"flow_id", K_STR},
    {"ip_version", K_I32},
    {"src_ip", K_STR},
    {"dst_ip", K_STR},
    {"src_port", K_I32},
    {"dst_port", K_I32},
    {"proto", K_STR},
    {"base_app_id", K_I32},
    {"base_app", K_STR},
    {"app_id", K_I32},
    {"app", K_STR},
    {"app_category", K_STR},
    {"app_vendor", K_STR},
    {"matched_signature", K_STR},
    {"action", K_I32},
    {"classifiers", K_JSON},
    {"classifier_revision", K_STR},
    {"scores", K_JSON},
    {"bytes_blocked", K_U64},
    {"flow_start_ts", K_TS},
    {"flow_last_ts", K_TS},
    {"log_ts", K_TS},
    {"aggregate_duration_ms", K_U64},
    {"aggregate_bytes_in", K_U64},
    {"aggregate_bytes_out", K_U64},
    {"aggregate_bytes_total", K_U64},
    {"aggregate_pkts_in", K_I64},
    {"aggregate_pkts_out", K_I64},
    {"aggregate_pkts_total", K_I64},
    {"interval_start_ts", K_TS},
    {"interval_end_ts", K_TS},
    {"interval_duration_ms", K_U64},
    {"interval_bytes_in", K_U64},
    {"interval_bytes_out", K_U64},
    {"interval_bytes_total", K_U64},
    {"interval_pkts_in", K_I64},
    {"interval_pkts_out", K_I64},
    {"interval_pkts_total", K_I64},
    {"interval_bps_in", K_U64},
    {"interval_bps_out", K_U64},
    {"interval_bps_total", K_U64},
    {"first_seen_c2s", K_TSN},
    {"last_seen_c2s", K_TSN},
    {"first_seen_s2c", K_TSN},
    {"last_seen_s2c", K_TSN},
    {"server_network_delay", K_I32},
    {"client_network_delay", K_I32},
    {"server_data_delay", K_I32},
    {"end_reason", K_STR},
    {"hostname", K_STR},
    {"inspection", K_JSON},
    {"behavior", K_JSON},
    {"analysis", K_JSON},
    {"heuristics", K_JSON},
    {"geo", K_JSONN},
    {"process", K_JSONN},
    {"subscriber_id", K_STR},
    {"subscriber_name", K_STR},
    {"device", K_STR},
};

const nv_parquet_column nv_parquet_usage_columns[NV_PARQUET_USAGE_COLUMNS] = {
    {"bucket_start", K_TS},
    {"app", K_STR},
    {"app_category", K_STR},
    {"subscriber_id", K_STR},
    {"process_application_id", K_STR},
    {"bytes_in", K_U64},
    {"bytes_out", K_U64},
    {"pkts_in", K_U64},
    {"pkts_out", K_U64},
    {"flows_started", K_I64},
    {"records", K_I64},
};

const nv_parquet_column nv_parquet_resources_columns[NV_PARQUET_RESOURCES_COLUMNS] = {
    {"bucket_start", K_TS},     {"application_id", K_STR},    {"application_id_type", K_STR},
    {"process_name", K_STR},    {"cpu_time_ms", K_U64},       {"gpu_time_ms", K_U64},
    {"energy_mj", K_U64},       {"memory_peak_bytes", K_U64}, {"memory_byte_seconds", K_U64},
    {"disk_read_bytes", K_U64}, {"disk_write_bytes", K_U64},  {"samples", K_I64},
    {"processes", K_I64},
};

} /* extern "C" */

static_assert(NV_PQ_FLOW_DEVICE == NV_PARQUET_FLOW_COLUMNS - 1);
static_assert(NV_PQ_USAGE_RECORDS == NV_PARQUET_USAGE_COLUMNS - 1);
static_assert(NV_PQ_RES_PROCESSES == NV_PARQUET_RESOURCES_COLUMNS - 1);
