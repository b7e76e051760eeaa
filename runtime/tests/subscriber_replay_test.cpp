/* A replay through the capture pipeline binds every flow exactly once. */
#include <gtest/gtest.h>

#include "capture_test_support.h"
#include "nv/nv_subscriber.h"

using namespace nv_test;

namespace {

class SubscriberReplay : public CaptureRun {
protected:
    void TearDown() override {
        CaptureRun::TearDown();
        nv_subscriber_cleanup();
    }
};

TEST_F(SubscriberReplay, EveryFlowIsBoundOnce) {
    ASSERT_EQ(nv_subscriber_init(nullptr), 0);
    std::vector<raw_record> records;
    for (uint8_t host = 1; host <= 5; host++) {
        const bytes frame = ethernet(ipv4(v4(10, 0, 0, host), v4(10, 9, 0, 1), 17, udp(1000 + host, 53, 4)), 0x0800);
        for (int packet = 0; packet < 3; packet++) records.push_back({100u + packet, frame});
    }
    const std::string path = write_pcap(dir / "t.pcap", 1, records);
    testing::internal::CaptureStderr();
    EXPECT_EQ(nv_pcap_process_file(path.c_str()), 15);
    testing::internal::GetCapturedStderr();
    const size_t flows = table_flows(nv_pcap_get_flow_table()).size() / 2; /* keyed both ways */
    ASSERT_EQ(flows, 5u);
    uint64_t hits = 0, misses = 0;
    nv_subscriber_get_enrichment_stats(&hits, &misses);
    EXPECT_EQ(hits + misses, flows);
}

} /* namespace */
