// A small Parquet store for the history tests: flow rows written as flows files (and the
// usage files that go with them) straight through the kit, into a private folder.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "nv/nv_history.h"
#include "nv/nv_parquet_config.h"
#include "nv/nv_parquet_schema.h"
#include "nv/nv_parquet_store.h"
#include "parquet_test_support.h"

namespace htest {

struct flow_row {
    uint64_t log_ts = 0;
    uint64_t flow_start = 1;
    uint32_t flow_id = 1;
    std::string type = "UPDATE";
    std::string app = "Mail";
    std::string category = "Work";
    std::string vendor;
    std::string host = "example.com";
    std::string proto = "TCP";
    std::string subscriber = "02:00:00:00:00:01";
    int dst_port = 443;
    uint64_t bytes_in = 0, bytes_out = 0, pkts_in = 0, pkts_out = 0;
    std::optional<std::string> geo;  // null when absent
    std::string analysis = "{}";
    std::string inspection = "{}";
};

inline std::vector<pqtest::column> columns_of(const nv_parquet_column *cols, size_t n) {
    std::vector<pqtest::column> out;
    for (size_t i = 0; i < n; ++i) {
        const nv_parquet_kind_layout_t l = nv_parquet_kind_layout(cols[i].kind);
        out.push_back({cols[i].name, carquet_physical_type(l.physical), carquet_logical_type(l.logical),
                       l.nullable ? CARQUET_OPTIONAL : CARQUET_REQUIRED});
    }
    return out;
}

inline pqtest::row flows_cells(const flow_row &f) {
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

// Usage rows of a set of flow rows, grouped as the writer groups them.
inline std::vector<pqtest::row> usage_cells(const std::vector<flow_row> &rows) {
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

class store {
public:
    store() : root_(dir_.path() + "/store") {
        std::memset(&settings, 0, sizeof settings);
        std::snprintf(settings.path, sizeof settings.path, "%s", root_.c_str());
        std::snprintf(settings.source_id, sizeof settings.source_id, "local");
    }
    const std::string &root() const { return root_; }
    std::string source_dir(const std::string &id = "local") const { return root_ + "/source=" + id; }

    // Writes one flows file (and, unless told otherwise, its usage file) holding rows; returns
    // the flows file's path. Rows are kept in the given order.
    std::string write(const std::vector<flow_row> &rows, const std::string &suffix, bool with_usage = true,
                      const std::string &source = "local", size_t rows_per_group = 0) {
        uint64_t lo = UINT64_MAX, hi = 0;
        for (const auto &r : rows) {
            lo = std::min(lo, r.log_ts);
            hi = std::max(hi, r.log_ts);
        }
        EXPECT_EQ(lo / 86400000ull, hi / 86400000ull) << "store files hold one UTC day";
        char day[32], name[256];
        nv_parquet_format_day_dir(lo, day, sizeof day);
        const std::string dir = source_dir(source) + "/" + day;
        EXPECT_EQ(nv_parquet_make_dirs(dir.c_str()), 0);
        pqtest::table t;
        t.columns = columns_of(nv_parquet_flow_columns, NV_PARQUET_FLOW_COLUMNS);
        for (const auto &r : rows) t.rows.push_back(flows_cells(r));
        carquet_writer_options opts;
        carquet_writer_options_init(&opts);
        nv_parquet_format_file_name(NV_PARQUET_KIND_FLOWS, lo, hi, suffix.c_str(), name, sizeof name);
        const std::string flows = dir + "/" + name;
        EXPECT_EQ(pqtest::write_table(flows, t, opts, rows_per_group), 0);
        if (with_usage) {
            pqtest::table u;
            u.columns = columns_of(nv_parquet_usage_columns, NV_PARQUET_USAGE_COLUMNS);
            u.rows = usage_cells(rows);
            nv_parquet_format_file_name(NV_PARQUET_KIND_USAGE, lo, hi, suffix.c_str(), name, sizeof name);
            EXPECT_EQ(pqtest::write_table(dir + "/" + name, u, opts), 0);
        }
        return flows;
    }

    nv_parquet_backend_config settings;

private:
    pqtest::temp_dir dir_;
    std::string root_;
};

inline nv_history_query query(uint64_t start, uint64_t end, uint32_t limit = 100) {
    nv_history_query q;
    std::memset(&q, 0, sizeof q);
    std::snprintf(q.source, sizeof q.source, "local");
    q.start = start;
    q.end = end;
    q.limit = limit;
    return q;
}

// The answer as printed JSON, parsed back so tests read the exact numbers.
struct answer {
    cJSON *json = nullptr;
    std::string error_code, message;
    explicit answer(nv_history_result r) {
        if (r.error_code) error_code = r.error_code;
        message = r.message;
        if (r.answer) {
            char *text = cJSON_PrintUnformatted(r.answer);
            json = cJSON_Parse(text);
            cJSON_free(text);
            cJSON_Delete(r.answer);
        }
    }
    ~answer() { cJSON_Delete(json); }
    answer(const answer &) = delete;
    answer &operator=(const answer &) = delete;
    const cJSON *get(const char *name) const { return cJSON_GetObjectItemCaseSensitive(json, name); }
    double num(const char *name) const { return cJSON_GetNumberValue(get(name)); }
};

inline double counter(const cJSON *obj, const char *name) {
    return cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(obj, name));
}

}  // namespace htest
