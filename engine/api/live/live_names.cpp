/* Names and kinds of live fields, columns and operations, sweep error names, and the live
 * service's status codes as API errors. */
#include <cstring>

#include "api/live/live_query.h"

namespace {

const char *const kFields[NV_API_LIVE_FIELD_MAX + 1] = {
    nullptr,       "app",         "base_app",        "hostname",     "destination_ip", "destination_port",
    "source_ip",   "source_port", "protocol",        "ip_version",   "device",         "subscriber",
    "signature",   "application", "process",         "process_id",   "application_app", "app_category",
    "classifiers", "app_vendor",  "scores"};

const char *const kColumns[NV_API_LIVE_COLUMN_MAX + 1] = {
    nullptr,
    "download_bytes",
    "upload_bytes",
    "total_bytes",
    "download_packets",
    "upload_packets",
    "total_packets",
    "active_connections",
    "throughput",
    "server_network_average",
    "server_network_median",
    "server_network_p95",
    "server_network_maximum",
    "server_network_coverage",
    "client_network_average",
    "client_network_median",
    "client_network_p95",
    "client_network_maximum",
    "client_network_coverage",
    "server_data_average",
    "server_data_median",
    "server_data_p95",
    "server_data_maximum",
    "server_data_coverage",
    "score_1_lowest_rating",
    "score_2_lowest_rating",
    "score_3_lowest_rating",
    "score_4_lowest_rating",
    "score_1_lowered_flows",
    "score_2_lowered_flows",
    "score_3_lowered_flows",
    "score_4_lowered_flows",
};

const char *const kOperations[] = {nullptr, "eq", "neq", "contains", "not_contains", "gt", "lt"};

unsigned find(const char *const *names, unsigned last, const char *text, size_t length)
{
    if (!text) return 0;
    for (unsigned id = 1; id <= last; ++id)
        if (strlen(names[id]) == length && memcmp(names[id], text, length) == 0) return id;
    return 0;
}

} // namespace

const char *nv_api_live_field_name(unsigned id) { return id >= 1 && id <= NV_API_LIVE_FIELD_MAX ? kFields[id] : nullptr; }

const char *nv_api_live_column_name(unsigned id)
{
    return id >= 1 && id <= NV_API_LIVE_COLUMN_MAX ? kColumns[id] : nullptr;
}

const char *nv_api_live_operation_name(unsigned id) { return id >= 1 && id <= 6 ? kOperations[id] : nullptr; }

unsigned nv_api_live_field_from_name(const char *text, size_t length)
{
    return find(kFields, NV_API_LIVE_FIELD_MAX, text, length);
}

unsigned nv_api_live_column_from_name(const char *text, size_t length)
{
    return find(kColumns, NV_API_LIVE_COLUMN_MAX, text, length);
}

unsigned nv_api_live_operation_from_name(const char *bytes, size_t length)
{
    if (!bytes) return 0;
    switch (length) {
    case 2:
        if (memcmp(bytes, "eq", 2) == 0) return NV_API_LIVE_OP_EQ;
        if (memcmp(bytes, "gt", 2) == 0) return NV_API_LIVE_OP_GT;
        if (memcmp(bytes, "lt", 2) == 0) return NV_API_LIVE_OP_LT;
        return 0;
    case 3: return memcmp(bytes, "neq", 3) == 0 ? NV_API_LIVE_OP_NEQ : 0;
    case 8: return memcmp(bytes, "contains", 8) == 0 ? NV_API_LIVE_OP_CONTAINS : 0;
    case 12: return memcmp(bytes, "not_contains", 12) == 0 ? NV_API_LIVE_OP_NOT_CONTAINS : 0;
    default: return 0;
    }
}

bool nv_api_live_column_is_count(unsigned id) { return (id >= 1 && id <= 7) || (id >= 24 && id <= 31); }

bool nv_api_live_field_is_numeric(unsigned id) { return id == 5 || id == 7 || id == 8 || id == 9 || id == 15; }

bool nv_api_live_field_is_ip(unsigned id) { return id == 4 || id == 6; }

const char *nv_api_live_sweep_error_name(unsigned id)
{
    switch (id) {
    case 1: return "engine_unavailable";
    case 2: return "memory_limit";
    case 3: return "app_names_unavailable";
    default: return nullptr;
    }
}

nv_api_live_status_error nv_api_live_error_of(unsigned status)
{
    switch (status) {
    case 0: return {nullptr, nullptr};
    case 2: return {"invalid_query", nullptr};
    case 3: return {"capability_unavailable", "live_unavailable"};
    case 4: return {"busy", nullptr};
    case 7: return {"stale_generation", nullptr};
    case 8: return {"capability_unavailable", "memory_limit"};
    case 9: return {"stale_session", nullptr};
    case 10: return {"flow_not_found", nullptr};
    case 11: return {"flow_busy", nullptr};
    case 12: return {"flow_too_large", nullptr};
    case 13: return {"flow_unavailable", nullptr};
    case 14: return {"app_names_unavailable", nullptr};
    case 15: return {"capability_unavailable", "sample_unavailable"};
    default: return {"internal_error", nullptr};
    }
}
