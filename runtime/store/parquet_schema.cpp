/* Column kinds as Parquet types, Carquet schemas built from the column tables, and the usage
 * aggregation rule shared by the writer and the history queries. */
#include <cstring>

#include "nv/nv_parquet_schema.h"
#include "parquet_kit.h"

nv_parquet_kind_layout_t nv_parquet_kind_layout(uint32_t kind) {
    switch (kind) {
    case NV_PARQUET_KIND_INT32: return {CARQUET_TYPE_INT32, CARQUET_LOGICAL_NONE, 0, 0};
    case NV_PARQUET_KIND_UINT64: return {CARQUET_TYPE_INT64, CARQUET_LOGICAL_UINT64, 0, 0};
    case NV_PARQUET_KIND_TIMESTAMP: return {CARQUET_TYPE_INT64, CARQUET_LOGICAL_TIMESTAMP_MILLIS, 0, 0};
    case NV_PARQUET_KIND_NULLABLE_TIMESTAMP: return {CARQUET_TYPE_INT64, CARQUET_LOGICAL_TIMESTAMP_MILLIS, 1, 0};
    case NV_PARQUET_KIND_STRING: return {CARQUET_TYPE_BYTE_ARRAY, CARQUET_LOGICAL_STRING, 0, 1};
    case NV_PARQUET_KIND_JSON: return {CARQUET_TYPE_BYTE_ARRAY, CARQUET_LOGICAL_JSON, 0, 1};
    case NV_PARQUET_KIND_NULLABLE_JSON: return {CARQUET_TYPE_BYTE_ARRAY, CARQUET_LOGICAL_JSON, 1, 1};
    case NV_PARQUET_KIND_INT64:
    default: return {CARQUET_TYPE_INT64, CARQUET_LOGICAL_NONE, 0, 0};
    }
}

carquet_schema *nv_parquet_schema_create(const nv_parquet_column *columns, size_t count) {
    if (columns == nullptr && count != 0) return nullptr;
    carquet_error error{};
    carquet_schema *schema = carquet_schema_create(&error);
    if (schema == nullptr) return nullptr;
    for (size_t i = 0; i < count; i++) {
        const nv_parquet_kind_layout_t layout = nv_parquet_kind_layout(columns[i].kind);
        const int32_t added =
            carquet_schema_add_column(schema, columns[i].name, static_cast<carquet_physical_type>(layout.physical),
                                      static_cast<carquet_logical_type>(layout.logical),
                                      layout.nullable ? CARQUET_OPTIONAL : CARQUET_REQUIRED, 0, CARQUET_SCHEMA_ROOT);
        if (added < 0) {
            carquet_schema_free(schema);
            return nullptr;
        }
    }
    return schema;
}

uint64_t nv_parquet_usage_bucket(uint64_t log_ts_ms) {
    if (log_ts_ms == 0) return 0;
    return ((log_ts_ms - 1) / NV_PARQUET_BUCKET_MS) * NV_PARQUET_BUCKET_MS;
}

void nv_parquet_usage_add_record(nv_parquet_usage_counters *counters, uint64_t bytes_in, uint64_t bytes_out,
                                 uint64_t pkts_in, uint64_t pkts_out, const char *type, size_t type_length) {
    if (counters == nullptr) return;
    counters->bytes_in += bytes_in;
    counters->bytes_out += bytes_out;
    counters->pkts_in += pkts_in;
    counters->pkts_out += pkts_out;
    counters->records += 1;
    if (type != nullptr && type_length == 3 && std::memcmp(type, "NEW", 3) == 0) counters->flows_started += 1;
}
