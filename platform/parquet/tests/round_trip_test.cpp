// Every column kind, with nulls, over several row-group and page layouts and both codecs:
// read back by the kit itself and by two independent readers (DuckDB, hyparquet).
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include "parquet_test_support.h"
#include "support/oracle.h"

using namespace pqtest;

namespace {

table sample_table(size_t n) {
    table t;
    t.columns = {
        {"i32", CARQUET_TYPE_INT32, CARQUET_LOGICAL_NONE, CARQUET_REQUIRED},
        {"i64", CARQUET_TYPE_INT64, CARQUET_LOGICAL_NONE, CARQUET_REQUIRED},
        {"u64", CARQUET_TYPE_INT64, CARQUET_LOGICAL_UINT64, CARQUET_REQUIRED},
        {"ts", CARQUET_TYPE_INT64, CARQUET_LOGICAL_TIMESTAMP_MILLIS, CARQUET_REQUIRED},
        {"ts_opt", CARQUET_TYPE_INT64, CARQUET_LOGICAL_TIMESTAMP_MILLIS, CARQUET_OPTIONAL},
        {"text", CARQUET_TYPE_BYTE_ARRAY, CARQUET_LOGICAL_STRING, CARQUET_REQUIRED},
        {"doc", CARQUET_TYPE_BYTE_ARRAY, CARQUET_LOGICAL_JSON, CARQUET_REQUIRED},
        {"doc_opt", CARQUET_TYPE_BYTE_ARRAY, CARQUET_LOGICAL_JSON, CARQUET_OPTIONAL},
    };
    t.kv = {{"norvane.schema_version", "16"}, {"norvane.source_id", "lab-1"}};
    const char *texts[] = {"", "TCP", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "with \"quotes\" and \\ and \n"};
    for (size_t i = 0; i < n; ++i) {
        row r;
        const int64_t k = static_cast<int64_t>(i);
        r.push_back(std::to_string(i == 0 ? INT32_MIN : i == 1 ? INT32_MAX : static_cast<int32_t>(k * 7 - 50)));
        r.push_back(std::to_string(i == 0 ? INT64_MIN : i == 1 ? INT64_MAX : k * 1000003 - 7));
        r.push_back(i == 0 ? "18446744073709551615" : std::to_string(static_cast<uint64_t>(k) * 9000000000000ULL));
        r.push_back(std::to_string(i == 0 ? 0 : 1765900000000 + k * 250));
        // Nulls in long runs and in alternation, so both level forms appear.
        const bool ts_null = (i >= 20 && i < 60) || (i % 3 == 0);
        r.push_back(ts_null ? cell{} : cell{std::to_string(1765900000123 + k)});
        r.push_back(i == 5 ? std::string(5000, 'x') : std::string(texts[i % 4]) + std::to_string(i % 7 ? i : 0));
        r.push_back("{\"a\":[" + std::to_string(i) + ",2.5,\"x\"],\"b\":{\"c\":null}}");
        const bool doc_null = i % 2 == 1 || i >= n - 17;
        r.push_back(doc_null ? cell{} : cell{"{\"geo\":\"" + std::to_string(i) + "\"}"});
        t.rows.push_back(std::move(r));
    }
    return t;
}

struct layout {
    friend void PrintTo(const layout &l, std::ostream *os) { *os << l.name; }
    const char *name;
    int32_t compression;
    int32_t level;
    size_t rows_per_group;   // explicit row-group ends
    int64_t row_group_size;  // the writer's own split
    int64_t page_size;
};

const layout layouts[] = {
    {"plain_one_group", CARQUET_COMPRESSION_UNCOMPRESSED, 0, 0, 0, 0},
    {"zstd_level_3_many_groups", CARQUET_COMPRESSION_ZSTD, 3, 37, 0, 0},
    {"zstd_level_19_split_by_writer", CARQUET_COMPRESSION_ZSTD, 19, 0, 50, 0},
    {"plain_tiny_pages_many_groups", CARQUET_COMPRESSION_UNCOMPRESSED, 0, 64, 0, 100},
    {"zstd_default_level_tiny_pages", CARQUET_COMPRESSION_ZSTD, 0, 0, 0, 64},
};

table parse_oracle(const std::string &json) {
    table t;
    cJSON *root = cJSON_Parse(json.c_str());
    if (!root) return t;
    const cJSON *c;
    std::vector<column_view> cols;
    cJSON_ArrayForEach(c, cJSON_GetObjectItem(root, "kv")) t.kv[c->string] = cJSON_IsString(c) ? c->valuestring : "";
    cJSON_ArrayForEach(c, cJSON_GetObjectItem(root, "rows")) {
        row r;
        const cJSON *v;
        cJSON_ArrayForEach(v, c) r.push_back(cJSON_IsString(v) ? cell{v->valuestring} : cell{});
        t.rows.push_back(std::move(r));
    }
    cJSON_Delete(root);
    return t;
}

std::vector<column_view> oracle_columns(const std::string &json) {
    std::vector<column_view> cols;
    cJSON *root = cJSON_Parse(json.c_str());
    if (!root) return cols;
    const cJSON *c;
    cJSON_ArrayForEach(c, cJSON_GetObjectItem(root, "columns")) {
        auto s = [&](const char *k) {
            const cJSON *v = cJSON_GetObjectItem(c, k);
            return std::string(cJSON_IsString(v) ? v->valuestring : "?");
        };
        cols.push_back({s("name"), s("physical"), s("logical"), s("repetition")});
    }
    cJSON_Delete(root);
    return cols;
}

class RoundTrip : public ::testing::TestWithParam<layout> {};

TEST_P(RoundTrip, KitAndIndependentReadersSeeTheSameTable) {
    const layout &l = GetParam();
    temp_dir dir;
    const std::string path = dir.file("t.parquet");
    const table t = sample_table(211);
    carquet_writer_options o;
    carquet_writer_options_init(&o);
    o.compression = l.compression;
    o.compression_level = l.level;
    o.row_group_size = l.row_group_size;
    if (l.page_size) o.page_size = l.page_size;
    std::string msg;
    ASSERT_EQ(write_table(path, t, o, l.rows_per_group, &msg), CARQUET_OK) << msg;

    const read_result ours = read_table(path);
    ASSERT_EQ(ours.status, CARQUET_OK) << ours.message;
    EXPECT_EQ(ours.columns, views_of(t.columns));
    EXPECT_EQ(ours.kv, t.kv);
    EXPECT_EQ(ours.rows, t.rows);
    const size_t per_group = l.rows_per_group ? l.rows_per_group : l.row_group_size ? l.row_group_size : t.rows.size();
    EXPECT_EQ(ours.group_rows.size(), (t.rows.size() + per_group - 1) / per_group);

    NV_NEED_ORACLE(tools_present(), "the independent readers in " + tools_dir());
    for (const char *mode : {"read-duckdb", "read-hyparquet"}) {
        SCOPED_TRACE(mode);
        std::string out, err;
        ASSERT_EQ(run_oracle({mode, path}, out, &err), 0) << err;
        EXPECT_EQ(oracle_columns(out), views_of(t.columns));
        const table seen = parse_oracle(out);
        EXPECT_EQ(seen.kv, t.kv);
        ASSERT_EQ(seen.rows.size(), t.rows.size());
        for (size_t i = 0; i < t.rows.size(); ++i) ASSERT_EQ(seen.rows[i], t.rows[i]) << "row " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RoundTrip, ::testing::ValuesIn(layouts),
                         [](const auto &info) { return std::string(info.param.name); });


TEST(Projection, ReadsOnlyTheChosenColumnsInAnyOrder) {
    temp_dir dir;
    const std::string path = dir.file("p.parquet");
    const table t = sample_table(90);
    carquet_writer_options o;
    carquet_writer_options_init(&o);
    o.compression = CARQUET_COMPRESSION_ZSTD;
    ASSERT_EQ(write_table(path, t, o, 40), CARQUET_OK);
    const read_result r = read_table(path, {"doc_opt", "i32"}, 7);
    ASSERT_EQ(r.status, CARQUET_OK) << r.message;
    ASSERT_EQ(r.rows.size(), t.rows.size());
    for (size_t i = 0; i < t.rows.size(); ++i) EXPECT_EQ(r.rows[i], (row{t.rows[i][7], t.rows[i][0]})) << i;
}

TEST(EmptyFile, ZeroRowsIsAValidFile) {
    temp_dir dir;
    const std::string path = dir.file("e.parquet");
    table t = sample_table(0);
    carquet_writer_options o;
    carquet_writer_options_init(&o);
    ASSERT_EQ(write_table(path, t, o), CARQUET_OK);
    const read_result r = read_table(path);
    ASSERT_EQ(r.status, CARQUET_OK) << r.message;
    EXPECT_TRUE(r.rows.empty());
    EXPECT_EQ(r.columns, views_of(t.columns));
    NV_NEED_ORACLE(tools_present(), "the independent readers in " + tools_dir());
    std::string out, err;
    ASSERT_EQ(run_oracle({"read-duckdb", path}, out, &err), 0) << err;
    EXPECT_EQ(oracle_columns(out), views_of(t.columns));
    EXPECT_TRUE(parse_oracle(out).rows.empty());
}

}  // namespace
