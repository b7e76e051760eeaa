/*
 * The plug-in host under concurrent use, for the thread sanitizer as much as for the checks:
 * workers initialising and cleaning up at once, a flow-log reader copying a field store while
 * a worker publishes into it, and switches and dispatch refreshes while a capture replays.
 */
#include <atomic>
#include <cstring>
#include <thread>

#include "flowlog/flowlog_internal.h"
#include "nv/nv_flow_fields.h"
#include "nv/nv_plugin_dispatch.h"
#include "plugin/field_store.h"
#include "plugin_host_support.h"

using namespace nv_test;

namespace {

class Concurrency : public host_test::PluginHost {};

TEST_F(Concurrency, FourWorkersInitialiseAndCleanUpAtOnce) {
    const std::string out = bundle("recorder", NV_DISPATCH_RECORDER);
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start(), 0);
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (uint32_t w = 1; w <= 4; w++)
        workers.emplace_back([w, &failures] {
            if (nv_plugin_runtime_thread_init(w) != 0) failures++;
            nv_plugin_runtime_thread_cleanup(w);
            nv_plugin_runtime_worker_reader_unregister(w);
        });
    for (auto &t : workers) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(lines_with(out, "thread_init ").size(), 5u);
    stop();
    /* Worker state is released at clean-up, newest first, once per worker. */
    const auto cleanups = lines_with(out, "thread_cleanup ");
    EXPECT_THAT(cleanups, testing::UnorderedElementsAre("thread_cleanup 0", "thread_cleanup 1", "thread_cleanup 2",
                                                        "thread_cleanup 3", "thread_cleanup 4"));
    ASSERT_FALSE(cleanups.empty());
    EXPECT_EQ(cleanups.back(), "thread_cleanup 0");
}

/* A field value whose bytes are all c, as the reader finds it in a record. */
bool uniform(const nv_flowlog_record &r, uint32_t field_id, char *c) {
    for (uint16_t i = 0; i < r.field_count; i++) {
        const nv_flowlog_field &f = r.fields[i];
        if (f.field_id != field_id) continue;
        uint16_t offset;
        std::memcpy(&offset, f.value, sizeof offset);
        if (f.length == 0) return false;
        const char first = static_cast<char>(r.field_values[offset]);
        for (uint16_t k = 0; k < f.length; k++)
            if (r.field_values[offset + k] != static_cast<uint8_t>(first)) return false;
        *c = first;
        return true;
    }
    return false;
}

TEST(FieldStoreReaders, ASnapshotNeverMixesTwoPublishes) {
    nv_flow flow{};
    field_store store{};
    store.header.capacity = kFieldStoreDataBytes;
    flow.named_fields = &store;
    nv_flow *self = &flow;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (uint32_t i = 0; i < 20000; i++) {
            const char c = static_cast<char>('a' + i % 26);
            const std::string text(1 + i % 31, c), value(16, c), loose(20 + i % 200, c);
            /* A group lands whole; the loose string moves the data area around it. */
            ASSERT_EQ(nv_flow_publish_nvpolicy_provenance(&self, 1, text.data(), static_cast<uint32_t>(text.size()), 2,
                                                          text.data(), static_cast<uint32_t>(text.size()), 3,
                                                          value.data(), 16, 0, nullptr, 0),
                      0);
            ASSERT_EQ(nv_flow_publish_field_string(&self, 4, loose.data(), static_cast<uint32_t>(loose.size())), 0);
            ASSERT_EQ(nv_flow_publish_field_u32(&self, 5, i), 0);
        }
        done = true;
    });
    uint64_t consistent = 0;
    auto record = std::make_unique<nv_flowlog_record>();
    while (!done.load() || consistent == 0) {
        flowlog_build_record(record.get(), nullptr, &flow, NV_FLOWLOG_END, 0, 0, 0, 0);
        if (record->field_count == 0) continue;
        char one = 0, two = 0, three = 0, loose = 0;
        ASSERT_TRUE(uniform(*record, 1, &one));
        ASSERT_TRUE(uniform(*record, 2, &two));
        ASSERT_TRUE(uniform(*record, 3, &three));
        ASSERT_EQ(one, two);
        ASSERT_EQ(one, three);
        if (record->field_count > 3) ASSERT_TRUE(uniform(*record, 4, &loose));
        consistent++;
    }
    writer.join();
    EXPECT_GT(consistent, 0u);
}

TEST_F(Concurrency, SwitchesAndRefreshesDuringAReplay) {
    const std::string out = bundle("recorder", NV_DISPATCH_RECORDER);
    bundle("updater", NV_DISPATCH_UPDATER);
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start(), 0);
    const uint32_t x = v4(10, 0, 0, 9), y = v4(192, 0, 2, 1);
    std::vector<bytes> frames;
    for (uint16_t i = 0; i < 2000; i++) frames.push_back(udp4(x, y, static_cast<uint16_t>(1000 + i % 50), 53, 8));
    const std::string file = text2pcap(tree, "busy.pcap", 1, frames);
    std::atomic<bool> replaying{true};
    std::atomic<int> switches{0};
    std::thread control([&] {
        while (replaying.load() || switches.load() < 2) {
            char error[128] = "";
            int kind = 0;
            const int enable = switches.load() % 2;
            if (nv_plugin_runtime_set_enabled("updater", enable, nullptr, &kind, error, sizeof error) == 0) switches++;
            nv_plugin_runtime_refresh_dispatch();
        }
    });
    EXPECT_EQ(nv_pcap_process_file(file.c_str()), 2000);
    replaying = false;
    control.join();
    stop();
    EXPECT_EQ(lines_with(out, "packet ").size(), 2000u) << "the recorder stays on throughout";
}

} /* namespace */
