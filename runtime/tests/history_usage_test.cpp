#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "history/history_result.h"
#include "history_test_support.h"

namespace {

using htest::flow_row;

constexpr uint64_t kDay = 1709251200000ull; /* 2024-03-01T00:00:00Z */
constexpr uint64_t kMin = 60000;
constexpr uint64_t T0 = kDay + 9 * 3600000ull;

std::map<std::string, uint64_t> groups_of(const htest::answer &a) {
    std::map<std::string, uint64_t> out;
    const cJSON *g;
    cJSON_ArrayForEach(g, a.get("groups")) {
        out[cJSON_GetStringValue(cJSON_GetObjectItem(g, "key"))] =
            uint64_t(htest::counter(g, "bytes_in") + htest::counter(g, "bytes_out"));
    }
    return out;
}

flow_row row(uint64_t ts, const char *app, uint64_t bytes_in, const char *type = "UPDATE") {
    flow_row r;
    r.log_ts = ts;
    r.app = app;
    r.bytes_in = bytes_in;
    r.pkts_in = 1;
    r.type = type;
    return r;
}

class HistoryUsage : public ::testing::Test {
protected:
    void SetUp() override {
        /* One file of the morning, one partly after the hour. */
        s.write({row(T0, "Mail", 100), row(T0 + 1, "Mail", 10, "NEW"), row(T0 + 20 * kMin, "Chat", 30)}, "a1");
        s.write({row(T0 + 60 * kMin, "Web", 20), row(T0 + 61 * kMin, "Mail", 1000)}, "a2");
    }
    htest::answer usage(nv_history_query q, nv_history_cache *cache = nullptr, uint64_t now = UINT64_MAX) {
        return htest::answer(nv_history_usage(&s.settings, &q, now, nullptr, cache));
    }
    htest::store s;
};

TEST_F(HistoryUsage, PlansAgreeOnTheSameRows) {
    auto q = htest::query(T0, T0 + 60 * kMin);
    nv_history_parse_group_by("app", &q.group_by);
    htest::answer from_usage = usage(q);
    ASSERT_EQ(from_usage.error_code, "") << from_usage.message;
    EXPECT_STREQ(cJSON_GetStringValue(from_usage.get("from")), "usage");
    /* The record at start is out, the one exactly at end is in. */
    const std::map<std::string, uint64_t> hour = {{"Mail", 10}, {"Chat", 30}, {"Web", 20}};
    EXPECT_EQ(groups_of(from_usage), hour);
    EXPECT_EQ(htest::counter(from_usage.get("total"), "flows_started"), 1);
    EXPECT_EQ(htest::counter(from_usage.get("total"), "records"), 3);
    EXPECT_TRUE(cJSON_IsNull(from_usage.get("bucket_ms")));

    /* A host condition has no usage column: the flows files answer the same. */
    auto qf = q;
    char msg[192];
    ASSERT_EQ(nv_history_parse_filter("host:EXAMPLE.com", &qf, msg, sizeof msg), 1);
    htest::answer from_flows = usage(qf);
    EXPECT_STREQ(cJSON_GetStringValue(from_flows.get("from")), "flows");
    EXPECT_EQ(groups_of(from_flows), hour);

    /* An end off the quarter hour in the past mixes usage files and flows edges. */
    q.end = qf.end = T0 + 67 * kMin;
    htest::answer mixed = usage(q, nullptr, T0 + 24 * 3600000ull);
    htest::answer flows = usage(qf, nullptr, T0 + 24 * 3600000ull);
    EXPECT_STREQ(cJSON_GetStringValue(mixed.get("from")), "usage");
    EXPECT_EQ(groups_of(mixed), groups_of(flows));
    EXPECT_EQ(groups_of(mixed).at("Mail"), 1010u);
}

TEST_F(HistoryUsage, LimitTruncatesGroupsAndTheirSeries) {
    auto q = htest::query(T0, T0 + 60 * kMin, 2);
    nv_history_parse_group_by("app", &q.group_by);
    q.bucket = 900000;
    htest::answer a = usage(q);
    ASSERT_EQ(a.error_code, "") << a.message;
    const std::map<std::string, uint64_t> top = {{"Chat", 30}, {"Web", 20}};
    EXPECT_EQ(groups_of(a), top);
    EXPECT_TRUE(cJSON_IsTrue(a.get("groups_truncated")));
    std::vector<std::pair<uint64_t, std::string>> points;
    const cJSON *p;
    cJSON_ArrayForEach(p, a.get("series")) {
        points.emplace_back(uint64_t(htest::counter(p, "start")), cJSON_GetStringValue(cJSON_GetObjectItem(p, "key")));
    }
    const std::vector<std::pair<uint64_t, std::string>> want = {{T0 + 15 * kMin, "Chat"}, {T0 + 45 * kMin, "Web"}};
    EXPECT_EQ(points, want);
}

TEST_F(HistoryUsage, CacheReusesSummedFilesAndNoticesRemovals) {
    nv_history_cache *cache = nv_history_cache_create();
    /* Every file ends before the end, so every file joins the slot. */
    auto q = htest::query(T0, T0 + 75 * kMin);
    htest::answer first = usage(q, cache);
    EXPECT_EQ(htest::counter(first.get("total"), "bytes_in"), 1060);
    /* Damage every file: the cached sums still answer, so no file was read again. */
    std::vector<std::filesystem::path> files;
    for (const auto &e : std::filesystem::recursive_directory_iterator(s.root()))
        if (e.is_regular_file()) files.push_back(e.path());
    for (const auto &f : files) std::ofstream(f, std::ios::trunc) << "not parquet";
    htest::answer second = usage(q, cache);
    EXPECT_EQ(htest::counter(second.get("total"), "bytes_in"), 1060);
    /* A summed file removed by retention rebuilds the slot (the damaged rest is skipped). */
    std::filesystem::remove(files.front());
    htest::answer third = usage(q, cache);
    EXPECT_EQ(htest::counter(third.get("total"), "bytes_in"), 0);
    nv_history_cache_free(cache);
}

TEST_F(HistoryUsage, VendorCoverageCountsUnattributedRows) {
    flow_row a = row(T0 + 2 * 3600000ull, "Maps", 5), b = row(T0 + 2 * 3600000ull + 1, "Maps", 7);
    a.vendor = "Acme";
    s.write({a, b}, "v1");
    auto q = htest::query(T0 + 90 * kMin, T0 + 3 * 3600000ull);
    nv_history_parse_group_by("vendor", &q.group_by);
    htest::answer ans = usage(q);
    ASSERT_EQ(ans.error_code, "") << ans.message;
    EXPECT_STREQ(cJSON_GetStringValue(ans.get("from")), "flows");
    const cJSON *v = ans.get("vendor_coverage");
    EXPECT_EQ(htest::counter(v, "records"), 2);
    EXPECT_EQ(htest::counter(v, "unattributed_records"), 1);
    EXPECT_EQ(htest::counter(v, "first_log_ts"), double(a.log_ts));
    const std::map<std::string, uint64_t> want = {{"Acme", 5}, {"", 7}};
    EXPECT_EQ(groups_of(ans), want);
}

TEST(HistoryUsageStore, MissingSourceAndUnlistableRoot) {
    htest::store s;
    auto q = htest::query(T0, T0 + 60 * kMin);
    htest::answer a(nv_history_usage(&s.settings, &q, UINT64_MAX, nullptr, nullptr));
    ASSERT_EQ(a.error_code, "");
    EXPECT_EQ(htest::counter(a.get("total"), "bytes_in"), 0);
    EXPECT_EQ(cJSON_GetArraySize(a.get("groups")), 0);

    /* A root that is a file is a failure, not an empty answer. */
    std::ofstream(s.root()) << "x";
    htest::answer b(nv_history_usage(&s.settings, &q, UINT64_MAX, nullptr, nullptr));
    EXPECT_EQ(b.error_code, "internal_error");
    EXPECT_EQ(b.message, "cannot list the history files");
}

TEST(HistoryUsageStore, TooManyGroupsAndCancellation) {
    htest::store s;
    char day[32];
    nv_parquet_format_day_dir(T0, day, sizeof day);
    const std::string dir = s.source_dir() + "/" + day;
    ASSERT_EQ(nv_parquet_make_dirs(dir.c_str()), 0);
    pqtest::table u;
    u.columns = htest::columns_of(nv_parquet_usage_columns, NV_PARQUET_USAGE_COLUMNS);
    const size_t n = NV_HISTORY_MAX_GROUPS + 1;
    u.rows.reserve(n);
    for (size_t i = 0; i < n; ++i)
        u.rows.push_back({std::to_string(T0), "a", "c", "s" + std::to_string(i), "", "1", "0", "1", "0", "0", "1"});
    carquet_writer_options opts;
    carquet_writer_options_init(&opts);
    ASSERT_EQ(pqtest::write_table(
                  dir + "/usage-" + std::to_string(T0 + 1) + "-" + std::to_string(T0 + 2) + "-x.parquet", u, opts),
              0);
    auto q = htest::query(T0, T0 + 60 * kMin);
    nv_history_parse_group_by("subscriber", &q.group_by);
    htest::answer a(nv_history_usage(&s.settings, &q, UINT64_MAX, nullptr, nullptr));
    EXPECT_EQ(a.error_code, "invalid_query");
    EXPECT_EQ(a.message, "more than 200000 groups or series points: narrow the range, filter, or use a larger bucket");

    const uint8_t cancel = 1;
    htest::answer c(nv_history_usage(&s.settings, &q, UINT64_MAX, &cancel, nullptr));
    EXPECT_EQ(c.error_code, "deadline_exceeded");
    EXPECT_EQ(c.message, "the query was cancelled");
}

} /* namespace */

namespace {

/* Long series are written as text; every key must come out as cJSON's own printer writes it. */
TEST(HistoryAnswerText, StringsAndNumbersMatchCjsonsPrinter) {
    const std::string cases[] = {"",
                                 "Mail",
                                 "quote \" backslash \\ slash /",
                                 "\b\f\n\r\t",
                                 std::string("\x01\x1f\x7f", 3),
                                 "caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80",
                                 "\xff\xfe broken"};
    for (const std::string &s : cases) {
        cJSON *node = cJSON_CreateString(s.c_str());
        char *printed = cJSON_PrintUnformatted(node);
        std::string ours;
        hjson_append_string(ours, s.c_str());
        EXPECT_EQ(ours, printed) << s;
        cJSON_free(printed);
        cJSON_Delete(node);
    }
    for (uint64_t v : {uint64_t(0), uint64_t(9), uint64_t(1) << 53, UINT64_MAX}) {
        std::string ours;
        hjson_append_u64(ours, v);
        EXPECT_EQ(ours, std::to_string(v));
    }
}

} /* namespace */
