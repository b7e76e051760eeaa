/* DuckDB's GROUP BY over the flows files is the independent answer the history queries must
 * match, for each plan. */
#include <gtest/gtest.h>

#include <map>

#include "history_test_support.h"
#include "support/oracle.h"

namespace {

constexpr uint64_t kDay = 1709251200000ull; /* 2024-03-01T00:00:00Z */
constexpr uint64_t kMin = 60000;

std::string cell_text(const cJSON *c) {
    if (cJSON_IsString(c)) return cJSON_GetStringValue(c);
    if (cJSON_IsNumber(c)) return std::to_string(int64_t(cJSON_GetNumberValue(c)));
    return "null";
}

/* key -> "bytes/records" from DuckDB. */
std::map<std::string, std::string> duckdb_groups(const std::string &root, const std::string &key_expr,
                                                 const std::string &where, uint64_t start, uint64_t end) {
    const std::string sql = "select coalesce(" + key_expr +
                            "::varchar, ''), sum(interval_bytes_in + interval_bytes_out)::varchar, count(*)::varchar "
                            "from read_parquet('" +
                            root + "/source=local/*/flows-*.parquet') where epoch_ms(log_ts) > " +
                            std::to_string(start) + " and epoch_ms(log_ts) <= " + std::to_string(end) + where +
                            " group by 1";
    std::string out, err;
    EXPECT_EQ(pqtest::run_oracle({"sql", sql}, out, &err), 0) << err;
    std::map<std::string, std::string> m;
    cJSON *rows = cJSON_Parse(out.c_str());
    const cJSON *r;
    cJSON_ArrayForEach(r, rows) {
        m[cell_text(cJSON_GetArrayItem(r, 0))] =
            cell_text(cJSON_GetArrayItem(r, 1)) + "/" + cell_text(cJSON_GetArrayItem(r, 2));
    }
    cJSON_Delete(rows);
    return m;
}

std::map<std::string, std::string> our_groups(const htest::answer &a) {
    std::map<std::string, std::string> m;
    const cJSON *g;
    cJSON_ArrayForEach(g, a.get("groups")) {
        m[cJSON_GetStringValue(cJSON_GetObjectItem(g, "key"))] =
            std::to_string(uint64_t(htest::counter(g, "bytes_in") + htest::counter(g, "bytes_out"))) + "/" +
            std::to_string(uint64_t(htest::counter(g, "records")));
    }
    return m;
}

TEST(HistoryOracle, UsageTopAndFlowsMatchDuckdb) {
    NV_NEED_ORACLE(pqtest::tools_present(), "DuckDB and hyparquet");
    htest::store s;
    const char *apps[] = {"Mail", "Chat", "Web", "Maps"};
    const char *types[] = {"NEW", "UPDATE", "END"};
    uint64_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 6364136223846793005ull + 1442695040888963407ull) >> 33; };
    uint64_t ts = kDay + 1;
    for (int file = 0; file < 6; ++file) {
        std::vector<htest::flow_row> rows;
        for (int i = 0; i < 120; ++i) {
            htest::flow_row r;
            ts += 1 + next() % (7 * kMin);
            r.log_ts = ts;
            r.flow_id = uint32_t(next());
            r.flow_start = ts - 1000;
            r.type = types[next() % 3];
            r.app = apps[next() % 4];
            r.proto = next() % 2 ? "TCP" : "UDP";
            r.dst_port = next() % 2 ? 443 : 53;
            r.bytes_in = next() % 5000;
            r.bytes_out = next() % 700;
            rows.push_back(r);
        }
        /* Like the writer, one file per UTC day of a batch. */
        std::map<uint64_t, std::vector<htest::flow_row>> days;
        for (const auto &r : rows) days[r.log_ts / 86400000ull].push_back(r);
        int part = 0;
        for (const auto &[day, part_rows] : days)
            s.write(part_rows, "f" + std::to_string(file) + std::to_string(part++));
    }
    const uint64_t end_all = ts + 1;

    struct question {
        uint64_t start, end;
        const char *group_by, *filter, *from, *key_expr, *where;
    } questions[] = {
        {kDay, kDay + 2 * 86400000ull, "app", "", "usage", "app", ""},
        {kDay + 7 * kMin, kDay + 86400000ull + 13 * kMin, "app", "app:Mail,app:Web", "usage", "app",
         " and app in ('Mail','Web')"},
        {kDay + 7 * kMin, end_all, "dst_port", "proto:tcp", "flows", "dst_port", " and proto = 'TCP'"},
    };
    nv_history_cache *cache = nv_history_cache_create();
    for (const auto &qq : questions) {
        auto q = htest::query(qq.start, qq.end, 1000);
        nv_history_parse_group_by(qq.group_by, &q.group_by);
        char msg[192];
        ASSERT_EQ(nv_history_parse_filter(qq.filter, &q, msg, sizeof msg), 1) << msg;
        const auto want = duckdb_groups(s.root(), qq.key_expr, qq.where, qq.start, qq.end);
        for (nv_history_cache *c : {static_cast<nv_history_cache *>(nullptr), cache, cache}) {
            htest::answer a(nv_history_usage(&s.settings, &q, UINT64_MAX, nullptr, c));
            ASSERT_EQ(a.error_code, "") << a.message;
            EXPECT_STREQ(cJSON_GetStringValue(a.get("from")), qq.from) << qq.group_by;
            EXPECT_EQ(our_groups(a), want) << qq.group_by << " " << qq.filter;
        }
    }
    nv_history_cache_free(cache);

    /* The first flows page is the newest rows of the range. */
    auto q = htest::query(kDay + 7 * kMin, end_all, 40);
    htest::answer page(nv_history_flows(&s.settings, &q, nullptr));
    std::string out, err;
    ASSERT_EQ(pqtest::run_oracle({"sql", "select epoch_ms(log_ts)::varchar, flow_id from read_parquet('" + s.root() +
                                             "/source=local/*/flows-*.parquet') where epoch_ms(log_ts) > " +
                                             std::to_string(q.start) + " order by log_ts desc limit 40"},
                                 out, &err),
              0)
        << err;
    cJSON *rows = cJSON_Parse(out.c_str());
    ASSERT_EQ(cJSON_GetArraySize(page.get("flows")), cJSON_GetArraySize(rows));
    for (int i = 0; i < cJSON_GetArraySize(rows); ++i) {
        const cJSON *ours = cJSON_GetArrayItem(page.get("flows"), i);
        const cJSON *theirs = cJSON_GetArrayItem(rows, i);
        EXPECT_EQ(std::to_string(uint64_t(htest::counter(ours, "log_ts"))), cell_text(cJSON_GetArrayItem(theirs, 0)));
        EXPECT_EQ(cJSON_GetStringValue(cJSON_GetObjectItem(ours, "flow_id")), cell_text(cJSON_GetArrayItem(theirs, 1)));
    }
    cJSON_Delete(rows);
    EXPECT_TRUE(cJSON_IsString(page.get("next_cursor")));
}

} /* namespace */
