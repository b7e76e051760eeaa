/* A small Parquet store for the history tests: flow rows written as flows files (and the
 * usage files that go with them) straight through the kit, into a private folder. */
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
    std::optional<std::string> geo; /* null when absent */
    std::string analysis = "{}";
    std::string inspection = "{}";
};

std::vector<pqtest::column> columns_of(const nv_parquet_column *cols, size_t n);

pqtest::row flows_cells(const flow_row &f);

/* Usage rows of a set of flow rows, grouped as the writer groups them. */
std::vector<pqtest::row> usage_cells(const std::vector<flow_row> &rows);

class store {
public:
    store() : root_(dir_.path() + "/store") {
        std::memset(&settings, 0, sizeof settings);
        std::snprintf(settings.path, sizeof settings.path, "%s", root_.c_str());
        std::snprintf(settings.source_id, sizeof settings.source_id, "local");
    }
    const std::string &root() const { return root_; }
    std::string source_dir(const std::string &id = "local") const { return root_ + "/source=" + id; }

    /* Writes one flows file (and, unless told otherwise, its usage file) holding rows; returns
     * the flows file's path. Rows are kept in the given order. */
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

nv_history_query query(uint64_t start, uint64_t end, uint32_t limit = 100);

/* The answer as printed JSON, parsed back so tests read the exact numbers. */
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

double counter(const cJSON *obj, const char *name);

} /* namespace htest */
