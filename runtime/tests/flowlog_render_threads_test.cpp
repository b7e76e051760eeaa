#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "flowlog_render_support.h"
#include "nv/nv_flowlog_json.h"

namespace {

using nv_test::RecordBuilder;
using nv_test::TestCatalogue;

/* Each thread renders its own record while another keeps replacing a catalogue: the per-thread
 * field cache must never mix records, and lookups must stay safe against registration. */
TEST(FlowlogRenderThreads, ConcurrentRenderingsKeepTheirOwnFields) {
    TestCatalogue catalogue{{
        {"flow.inspection.tls.sni", NV_FLOWLOG_FIELD_STRING, "tls.sni"},
        {"flow.inspection.port", NV_FLOWLOG_FIELD_U16, "port"},
        {"flow.geo.country", NV_FLOWLOG_FIELD_STRING, "country"},
    }};
    constexpr int kThreads = 4;
    std::vector<RecordBuilder> records(kThreads);
    std::vector<std::string> expected(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        records[t]
            .text("flow.inspection.tls.sni", "host" + std::to_string(t) + ".example")
            .u16("flow.inspection.port", static_cast<uint16_t>(1000 + t))
            .text("flow.geo.country", std::string(2, static_cast<char>('A' + t)));
        char out[6 * NV_FLOWLOG_GROUP_BYTES];
        int lengths[6];
        nv_flowlog_record_groups_json(&records[t].r, out, lengths);
        expected[t] = std::string(out) + "|" + std::string(out + 4 * NV_FLOWLOG_GROUP_BYTES);
    }

    std::atomic<bool> stop{false};
    std::thread churn([&] {
        const nv_field_def def{0, "flow.other.churn", NV_FLOWLOG_FIELD_U8, 3, 0, "churn", 7};
        const nv_field_catalog other{"test.churn", 1, 1, &def, 1};
        while (!stop.load()) {
            nv_runtime_register_field_catalog(&other);
            nv_runtime_unregister_field_catalog("test.churn");
        }
    });
    std::vector<std::thread> renderers;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < kThreads; ++t) {
        renderers.emplace_back([&, t] {
            char out[6 * NV_FLOWLOG_GROUP_BYTES];
            int lengths[6];
            for (int i = 0; i < 2000; ++i) {
                nv_flowlog_record_groups_json(&records[t].r, out, lengths);
                if (std::string(out) + "|" + std::string(out + 4 * NV_FLOWLOG_GROUP_BYTES) != expected[t])
                    mismatches.fetch_add(1);
            }
        });
    }
    for (std::thread &r : renderers) r.join();
    stop.store(true);
    churn.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(expected[1], R"({"port":1001,"tls":{"sni":"host1.example"}}|{"country":"BB"})");
}

} /* namespace */
