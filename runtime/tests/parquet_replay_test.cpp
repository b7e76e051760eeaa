/* A capture replayed into the real parquet back end: DuckDB reads the store with the declared
 * schema and counts what tshark counts per conversation, and the history queries answer the
 * totals DuckDB's GROUP BY computes from the same files. */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "capture_test_support.h"
#include "history_test_support.h"
#include "nv/nv_app_registry.h"
#include "support/oracle.h"

using namespace nv_test;

namespace {

std::string cell_text(const cJSON *c) {
    if (cJSON_IsString(c)) return cJSON_GetStringValue(c);
    if (cJSON_IsNumber(c)) return std::to_string(int64_t(cJSON_GetNumberValue(c)));
    return "null";
}

/* Rows of one DuckDB statement as text cells. */
std::vector<std::vector<std::string>> duckdb_rows(const std::string &sql) {
    std::string out, err;
    EXPECT_EQ(pqtest::run_oracle({"sql", sql}, out, &err), 0) << err;
    std::vector<std::vector<std::string>> rows;
    cJSON *doc = cJSON_Parse(out.c_str());
    const cJSON *r;
    cJSON_ArrayForEach(r, doc) {
        std::vector<std::string> row;
        const cJSON *c;
        cJSON_ArrayForEach(c, r) row.push_back(cell_text(c));
        rows.push_back(row);
    }
    cJSON_Delete(doc);
    return rows;
}

/* Group key -> "bytes/packets/records" as the history answer states it. */
std::map<std::string, std::string> answer_groups(const htest::answer &a) {
    std::map<std::string, std::string> m;
    const cJSON *g;
    cJSON_ArrayForEach(g, a.get("groups")) {
        m[cJSON_GetStringValue(cJSON_GetObjectItem(g, "key"))] =
            std::to_string(uint64_t(htest::counter(g, "bytes_in") + htest::counter(g, "bytes_out"))) + "/" +
            std::to_string(uint64_t(htest::counter(g, "pkts_in") + htest::counter(g, "pkts_out"))) + "/" +
            std::to_string(uint64_t(htest::counter(g, "records")));
    }
    return m;
}

class ParquetReplay : public testing::Test {
protected:
    void SetUp() override {
        prepare_capture_pipeline();
        if (HasFatalFailure()) return;
    }
    void TearDown() override {
        reset_capture_state();
        reset_plugin_runtime();
    }
    PrivateDir dir;
    htest::store store;
};

TEST_F(ParquetReplay, DuckdbAndHistoryAgreeWithTshark) {
    NV_NEED_ORACLE(nvtest::have_program("tshark") && nvtest::have_program("text2pcap"), "tshark and text2pcap");
    NV_NEED_ORACLE(pqtest::tools_present(), "DuckDB and hyparquet");

    const uint32_t a = v4(10, 0, 0, 1), b = v4(10, 0, 0, 2), c = v4(10, 0, 0, 3), d = v4(192, 0, 2, 9);
    const std::vector<bytes> frames = {
        tcp4(a, b, 40001, 80, 0x02, 0), tcp4(b, a, 80, 40001, 0x12, 0),   tcp4(a, b, 40001, 80, 0x10, 0),
        udp4(c, d, 5353, 53, 30),       tcp4(a, b, 40001, 80, 0x18, 120), tcp4(b, a, 80, 40001, 0x18, 1400),
        udp4(d, c, 53, 5353, 90),       tcp4(c, d, 50000, 443, 0x02, 0),  tcp4(b, a, 80, 40001, 0x18, 700),
        udp4(c, d, 5353, 53, 31),       tcp4(a, b, 40001, 80, 0x11, 0),   tcp4(b, a, 80, 40001, 0x11, 0),
        tcp4(a, b, 40001, 80, 0x10, 0), udp4(a, d, 7000, 7001, 1),        tcp4(d, c, 443, 50000, 0x12, 0),
        udp4(b, d, 9000, 9001, 250),    udp4(d, b, 9001, 9000, 1200),     tcp4(c, d, 50000, 443, 0x18, 517),
    };
    const std::string file = text2pcap(dir, "replay.pcap", 1, frames);
    const auto convs = tshark_conversations(file);
    ASSERT_EQ(convs.size(), 10u) << "five conversations, both orders";

    /* Retention off: the capture's stamps are the time text2pcap ran, whatever the age limit. */
    const std::string config =
        R"({"flow_logger": {"backends": {"store": {"enabled": true, "type": "parquet", "path": ")" + store.root() +
        R"(", "retention": {"enabled": false}}}}})";
    std::unique_ptr<cJSON, void (*)(cJSON *)> doc(cJSON_Parse(config.c_str()), cJSON_Delete);
    ASSERT_NE(doc, nullptr);
    nv_app_registry_init(64);
    ASSERT_EQ(start_capture(doc.get()), 0);
    ASSERT_EQ(nv_pcap_add_file(file.c_str()), 0);
    EXPECT_EQ(nv_pcap_process_all(), 0);
    nv_pcap_cleanup(); /* the logger's final drain, then the writer writes its last batch and stops */

    const std::string flows_glob = store.source_dir() + "/*/flows-*.parquet";
    std::vector<std::string> flows_files;
    for (const auto &day : std::filesystem::directory_iterator(store.source_dir()))
        for (const auto &f : std::filesystem::directory_iterator(day.path()))
            if (f.path().filename().string().rfind("flows-", 0) == 0) flows_files.push_back(f.path());
    ASSERT_FALSE(flows_files.empty());

    /* DuckDB sees each flows file with exactly the declared columns and types. */
    const auto declared = pqtest::views_of(htest::columns_of(nv_parquet_flow_columns, NV_PARQUET_FLOW_COLUMNS));
    for (const std::string &path : flows_files) {
        std::string out, err;
        ASSERT_EQ(pqtest::run_oracle({"read-duckdb", path}, out, &err), 0) << err;
        std::unique_ptr<cJSON, void (*)(cJSON *)> seen(cJSON_Parse(out.c_str()), cJSON_Delete);
        std::vector<pqtest::column_view> cols;
        const cJSON *col;
        cJSON_ArrayForEach(col, cJSON_GetObjectItem(seen.get(), "columns")) {
            cols.push_back(
                {cell_text(cJSON_GetObjectItem(col, "name")), cell_text(cJSON_GetObjectItem(col, "physical")),
                 cell_text(cJSON_GetObjectItem(col, "logical")), cell_text(cJSON_GetObjectItem(col, "repetition"))});
        }
        EXPECT_EQ(cols, declared) << path;
    }

    /* Per conversation: the END record's totals and the sum of all interval counts are tshark's. */
    const auto per_conv = duckdb_rows("select src_ip || ':' || src_port || ' <-> ' || dst_ip || ':' || dst_port, "
                                      "(max(aggregate_pkts_total) filter (where type = 'END'))::varchar, "
                                      "(max(aggregate_bytes_total) filter (where type = 'END'))::varchar, "
                                      "sum(interval_pkts_total)::varchar, sum(interval_bytes_total)::varchar, "
                                      "(count(*) filter (where type = 'END'))::varchar from read_parquet('" +
                                      flows_glob + "') group by 1");
    ASSERT_EQ(per_conv.size(), 5u);
    for (const auto &row : per_conv) {
        ASSERT_EQ(row.size(), 6u);
        const auto found = convs.find(row[0]);
        ASSERT_NE(found, convs.end()) << row[0];
        const std::string pkts = std::to_string(found->second.packets),
                          byte_count = std::to_string(found->second.bytes);
        EXPECT_EQ(row[1], pkts) << row[0];
        EXPECT_EQ(row[2], byte_count) << row[0];
        EXPECT_EQ(row[3], pkts) << row[0];
        EXPECT_EQ(row[4], byte_count) << row[0];
        EXPECT_EQ(row[5], "1") << row[0];
    }

    /* The history answers: by app over whole usage buckets, by protocol over the exact span. */
    const auto span =
        duckdb_rows("select min(epoch_ms(log_ts))::varchar, max(epoch_ms(log_ts))::varchar from read_parquet('" +
                    flows_glob + "')");
    ASSERT_EQ(span.size(), 1u);
    const uint64_t first = std::stoull(span[0][0]), last = std::stoull(span[0][1]);
    const uint64_t bucket_lo = nv_parquet_usage_bucket(first);
    const uint64_t bucket_hi = nv_parquet_usage_bucket(last) + NV_PARQUET_BUCKET_MS;
    struct question {
        uint64_t start, end;
        const char *group_by, *from, *column;
    } questions[] = {
        {bucket_lo, bucket_hi, "app", "usage", "app"},
        {first - 1, last, "proto", "flows", "proto"},
    };
    for (const question &qq : questions) {
        auto q = htest::query(qq.start, qq.end, 1000);
        ASSERT_EQ(nv_history_parse_group_by(qq.group_by, &q.group_by), 1);
        htest::answer got(nv_history_usage(&store.settings, &q, UINT64_MAX, nullptr, nullptr));
        ASSERT_EQ(got.error_code, "") << got.message;
        EXPECT_STREQ(cJSON_GetStringValue(got.get("from")), qq.from) << qq.group_by;
        std::map<std::string, std::string> want;
        for (const auto &row :
             duckdb_rows(std::string("select coalesce(") + qq.column +
                         "::varchar, ''), sum(interval_bytes_in + interval_bytes_out)::varchar, "
                         "sum(interval_pkts_in + interval_pkts_out)::varchar, count(*)::varchar from read_parquet('" +
                         flows_glob + "') where epoch_ms(log_ts) > " + std::to_string(qq.start) +
                         " and epoch_ms(log_ts) <= " + std::to_string(qq.end) + " group by 1"))
            want[row[0]] = row[1] + "/" + row[2] + "/" + row[3];
        EXPECT_FALSE(want.empty()) << qq.group_by;
        EXPECT_EQ(answer_groups(got), want) << qq.group_by;
    }
}

} /* namespace */
