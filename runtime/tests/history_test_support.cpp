#include "history_test_support.h"

namespace htest {

std::vector<pqtest::column> columns_of(const nv_parquet_column *cols, size_t n) {
    std::vector<pqtest::column> out;
    for (size_t i = 0; i < n; ++i) {
        const nv_parquet_kind_layout_t l = nv_parquet_kind_layout(cols[i].kind);
        out.push_back({cols[i].name, carquet_physical_type(l.physical), carquet_logical_type(l.logical),
                       l.nullable ? CARQUET_OPTIONAL : CARQUET_REQUIRED});
    }
    return out;
}

pqtest::row flows_cells(const flow_row &f) {
    pqtest::row r(NV_PARQUET_FLOW_COLUMNS);
    for (int c = 0; c < NV_PARQUET_FLOW_COLUMNS; ++c) {
        const uint32_t kind = nv_parquet_flow_columns[c].kind;
        if (kind == NV_PARQUET_KIND_STRING)
            r[c] = std::string();
        else if (kind == NV_PARQUET_KIND_JSON)
            r[c] = std::string("{}");
        else if (kind == NV_PARQUET_KIND_NULLABLE_TIMESTAMP || kind == NV_PARQUET_KIND_NULLABLE_JSON)
            r[c] = std::nullopt;
        else
            r[c] = std::string("0");
    }
    char id[16];
    std::snprintf(id, sizeof id, "%08x", f.flow_id);
    r[NV_PQ_FLOW_SCHEMA_VERSION] = "16";
    r[NV_PQ_FLOW_TIMESTAMP] = std::to_string(f.log_ts);
    r[NV_PQ_FLOW_LOG_TS] = std::to_string(f.log_ts);
    r[NV_PQ_FLOW_TYPE] = f.type;
    r[NV_PQ_FLOW_FLOW_ID] = std::string(id);
    r[NV_PQ_FLOW_IP_VERSION] = "4";
    r[NV_PQ_FLOW_SRC_IP] = std::string("10.0.0.2");
    r[NV_PQ_FLOW_DST_IP] = std::string("192.0.2.7");
    r[NV_PQ_FLOW_DST_PORT] = std::to_string(f.dst_port);
    r[NV_PQ_FLOW_PROTO] = f.proto;
    r[NV_PQ_FLOW_APP] = f.app;
    r[NV_PQ_FLOW_APP_CATEGORY] = f.category;
    r[NV_PQ_FLOW_APP_VENDOR] = f.vendor;
    r[NV_PQ_FLOW_HOSTNAME] = f.host;
    r[NV_PQ_FLOW_SUBSCRIBER_ID] = f.subscriber;
    r[NV_PQ_FLOW_FLOW_START_TS] = std::to_string(f.flow_start);
    r[NV_PQ_FLOW_INTERVAL_BYTES_IN] = std::to_string(f.bytes_in);
    r[NV_PQ_FLOW_INTERVAL_BYTES_OUT] = std::to_string(f.bytes_out);
    r[NV_PQ_FLOW_INTERVAL_PKTS_IN] = std::to_string(f.pkts_in);
    r[NV_PQ_FLOW_INTERVAL_PKTS_OUT] = std::to_string(f.pkts_out);
    r[NV_PQ_FLOW_GEO] = f.geo;
    r[NV_PQ_FLOW_ANALYSIS] = f.analysis;
    r[NV_PQ_FLOW_INSPECTION] = f.inspection;
    r[NV_PQ_FLOW_DEVICE] = std::string("phone");
    return r;
}

std::vector<pqtest::row> usage_cells(const std::vector<flow_row> &rows) {
    std::map<std::tuple<uint64_t, std::string, std::string, std::string>, nv_parquet_usage_counters> groups;
    std::vector<std::tuple<uint64_t, std::string, std::string, std::string>> order;
    for (const auto &f : rows) {
        auto key = std::make_tuple(nv_parquet_usage_bucket(f.log_ts), f.app, f.category, f.subscriber);
        auto [it, fresh] = groups.try_emplace(key, nv_parquet_usage_counters{});
        if (fresh) order.push_back(key);
        nv_parquet_usage_add_record(&it->second, f.bytes_in, f.bytes_out, f.pkts_in, f.pkts_out, f.type.c_str(),
                                    f.type.size());
    }
    std::vector<pqtest::row> out;
    for (const auto &k : order) {
        const auto &c = groups[k];
        out.push_back({std::to_string(std::get<0>(k)), std::get<1>(k), std::get<2>(k), std::get<3>(k), std::string(),
                       std::to_string(c.bytes_in), std::to_string(c.bytes_out), std::to_string(c.pkts_in),
                       std::to_string(c.pkts_out), std::to_string(c.flows_started), std::to_string(c.records)});
    }
    return out;
}

nv_history_query query(uint64_t start, uint64_t end, uint32_t limit) {
    nv_history_query q;
    std::memset(&q, 0, sizeof q);
    std::snprintf(q.source, sizeof q.source, "local");
    q.start = start;
    q.end = end;
    q.limit = limit;
    return q;
}

double counter(const cJSON *obj, const char *name) {
    return cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(obj, name));
}

} /* namespace htest */
