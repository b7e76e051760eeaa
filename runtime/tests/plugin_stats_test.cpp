/*
 * Per-plug-in result counters: what each hook result counts, the schema a descriptor gives,
 * and callers without a worker row of their own, who must not lose worker 0's counts.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "nv/nv_plugin.h"
#include "nv/nv_plugin_loader.h"
#include "nv/nv_plugin_stats.h"

namespace {

int classify_hook(void *, nv_parsed_packet **, nv_flow **, uint32_t) { return 0; }
int packet_hook(void *, nv_parsed_packet **, nv_packet_io *, nv_flow **, uint32_t) { return 0; }

nv_plugin_entry entry_with(nv_plugin &d, const char *id, uint32_t slot) {
    nv_plugin_entry e{};
    e.descriptor = &d;
    e.registry_slot = slot;
    std::snprintf(e.id, sizeof e.id, "%s", id);
    return e;
}

} /* namespace */

TEST(PluginStats, ResultsSchemasAndIndexes) {
    nv_plugin_stats_init();
    nv_plugin classify{}, packet{}, both{};
    classify.classify.handle = classify_hook;
    packet.packet.handle = packet_hook;
    both.classify.handle = classify_hook;
    both.packet.handle = packet_hook;
    nv_plugin_entry c = entry_with(classify, "cls", 0), p = entry_with(packet, "pkt", 1), b = entry_with(both, "both", 2),
                    far = entry_with(classify, "far", 127);
    for (nv_plugin_entry *e : {&c, &p, &b}) ASSERT_EQ(nv_plugin_stats_register(e), 0);
    EXPECT_EQ(nv_plugin_stats_register(&far), -1);

    nv_plugin_stats_record_classify_result(&c, 1, 1, 0);  /* match, flow was classified before */
    nv_plugin_stats_record_classify_result(&c, 1, 1, 1);  /* match that classified the flow */
    nv_plugin_stats_record_classify_result(&c, 2, 2, 1);  /* claim */
    nv_plugin_stats_record_classify_result(&c, 3, -1, 0); /* error */
    nv_plugin_stats_record_classify_result(&c, 3, 7, 0);  /* anything else is a miss */
    nv_plugin_stats_record_classify_result(&far, 0, 1, 1);
    for (int verdict : {0, 1, 2, 5}) nv_plugin_stats_record_packet_result(&p, 0, verdict);
    nv_plugin_stats_record_packet_result(&b, 0, 1);
    nv_plugin_stats_record_packet_result(&c, 0, 1);

    nv_plugin_stats_summary s{};
    ASSERT_EQ(nv_plugin_stats_collect_summary(&c, &s), 0);
    EXPECT_EQ(s.schema, NV_PLUGIN_STATS_SCHEMA_CLASSIFY);
    EXPECT_STREQ(s.plugin_id, "cls");
    EXPECT_STREQ(s.main_stage, "classify");
    EXPECT_EQ(s.packets_processed, 5u);
    EXPECT_EQ(s.classify_match, 2u);
    EXPECT_EQ(s.flows_classified, 1u);
    EXPECT_EQ(s.classify_claim, 1u);
    EXPECT_EQ(s.classify_error, 1u);
    EXPECT_EQ(s.classify_miss, 1u);
    EXPECT_EQ(s.packet_drop, 0u);

    ASSERT_EQ(nv_plugin_stats_collect_summary(&p, &s), 0);
    EXPECT_EQ(s.schema, NV_PLUGIN_STATS_SCHEMA_PACKET);
    EXPECT_EQ(s.packets_processed, 4u);
    EXPECT_EQ(s.packet_pass, 2u);
    EXPECT_EQ(s.packet_drop, 1u);
    EXPECT_EQ(s.packet_consumed, 1u);

    ASSERT_EQ(nv_plugin_stats_collect_summary(&b, &s), 0);
    EXPECT_EQ(s.schema, NV_PLUGIN_STATS_SCHEMA_CLASSIFY);
    EXPECT_EQ(s.packets_processed, 0u) << "a classifier's packet verdicts are not counted";

    ASSERT_EQ(nv_plugin_stats_collect_summary(&far, &s), 0);
    EXPECT_EQ(s.schema, NV_PLUGIN_STATS_SCHEMA_NONE);
    EXPECT_EQ(s.packets_processed, 0u);
    EXPECT_EQ(nv_plugin_stats_collect_summary(nullptr, &s), -1);
    EXPECT_EQ(nv_plugin_stats_collect_summary(&c, nullptr), -1);

    ASSERT_EQ(nv_plugin_stats_register(&c), 0);
    ASSERT_EQ(nv_plugin_stats_collect_summary(&c, &s), 0);
    EXPECT_EQ(s.packets_processed, 0u) << "registering again starts from zero";
}

TEST(PluginStats, CallersWithoutAWorkerRowLoseNothing) {
    nv_plugin_stats_init();
    nv_plugin classify{};
    classify.classify.handle = classify_hook;
    nv_plugin_entry c = entry_with(classify, "cls", 5);
    ASSERT_EQ(nv_plugin_stats_register(&c), 0);
    constexpr int kEach = 200000;
    std::thread worker0([&] {
        for (int i = 0; i < kEach; i++) nv_plugin_stats_record_classify_result(&c, 0, 0, 0);
    });
    std::thread outside_a([&] {
        for (int i = 0; i < kEach; i++) nv_plugin_stats_record_classify_result(&c, 64, 0, 0);
    });
    std::thread outside_b([&] {
        for (int i = 0; i < kEach; i++) nv_plugin_stats_record_classify_result(&c, 1000, 0, 0);
    });
    worker0.join();
    outside_a.join();
    outside_b.join();
    nv_plugin_stats_summary s{};
    ASSERT_EQ(nv_plugin_stats_collect_summary(&c, &s), 0);
    EXPECT_EQ(s.packets_processed, 3u * kEach);
    EXPECT_EQ(s.classify_miss, 3u * kEach);
}
