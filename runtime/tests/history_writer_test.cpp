/* The real writer fills a store; the history queries read it back. */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <map>

#include "history_test_support.h"
#include "nv/nv_parquet_writer.h"

namespace {

constexpr uint64_t kMidnight = 19700 * 86400000ull; /* 2023-12-09 00:00 UTC */

TEST(HistoryWriter, AnswersOverTheWritersFiles) {
    htest::store s;
    const std::string text = "{\"type\":\"parquet\",\"path\":\"" + s.root() +
                             "\",\"row_group_records\":50,\"retention\":{\"enabled\":false}}";
    cJSON *object = cJSON_Parse(text.c_str());
    nv_parquet_writer *w = nullptr;
    ASSERT_EQ(nv_parquet_backend_init_with_clocks(object, nullptr, nullptr, &w), 0);
    cJSON_Delete(object);

    /* 120 records over the last hour before midnight and the first after it. */
    const char *apps[] = {"Mail", "Chat", "Web"};
    std::map<std::string, uint64_t> bytes;
    for (uint32_t i = 0; i < 120; ++i) {
        nv_flowlog_record r{};
        r.type = i % 4 ? NV_FLOWLOG_UPDATE : NV_FLOWLOG_NEW;
        r.flow_id = 0x100 + i;
        r.log_ts = kMidnight - 3600000 + uint64_t(i) * 60000 + 1;
        r.flow_start_ts = r.log_ts - 10;
        r.ip_version = 4;
        r.proto = 6;
        r.src_ip4 = htonl(0x0a000001);
        r.dst_ip4 = htonl(0x08080808);
        r.dst_port = 443;
        r.interval_bytes_in = 10 + i;
        r.interval_bytes_out = 1;
        nv_flowlog_names n{};
        std::snprintf(n.app, sizeof n.app, "%s", apps[i % 3]);
        const char *groups[6] = {"{}", "{}", "{}", "{}", nullptr, nullptr};
        const int32_t lengths[6] = {2, 2, 2, 2, -1, -1};
        ASSERT_EQ(nv_parquet_backend_write_rendered(w, &r, &n, groups, lengths), 0);
        bytes[apps[i % 3]] += 11 + i;
    }
    uint64_t failed = 0, lost = 0;
    nv_parquet_backend_sync(w, &failed, &lost);
    nv_parquet_backend_cleanup(w);
    ASSERT_EQ(failed, 0u);

    auto q = htest::query(kMidnight - 3600000, kMidnight + 3600000, 10);
    nv_history_parse_group_by("app", &q.group_by);
    htest::answer from_usage(nv_history_usage(&s.settings, &q, UINT64_MAX, nullptr, nullptr));
    ASSERT_EQ(from_usage.error_code, "") << from_usage.message;
    EXPECT_STREQ(cJSON_GetStringValue(from_usage.get("from")), "usage");
    std::map<std::string, uint64_t> got;
    const cJSON *g;
    cJSON_ArrayForEach(g, from_usage.get("groups")) {
        got[cJSON_GetStringValue(cJSON_GetObjectItem(g, "key"))] =
            uint64_t(htest::counter(g, "bytes_in") + htest::counter(g, "bytes_out"));
    }
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(htest::counter(from_usage.get("total"), "flows_started"), 30);

    auto fq = htest::query(kMidnight - 3600000, kMidnight + 3600000, 1000);
    htest::answer page(nv_history_flows(&s.settings, &fq, nullptr));
    ASSERT_EQ(cJSON_GetArraySize(page.get("flows")), 120);
    EXPECT_EQ(htest::counter(cJSON_GetArrayItem(page.get("flows"), 0), "log_ts"), double(kMidnight + 3540001));

    htest::answer status(nv_history_status(s.root().c_str(), "local", nullptr));
    EXPECT_GE(status.num("flows_files"), 4); /* batches of 50 split at midnight */
    EXPECT_EQ(status.num("oldest_log_ts"), double(kMidnight - 3600000 + 1));
}

} /* namespace */
