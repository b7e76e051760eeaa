/* A capture file replayed through the capture input into the flow log: END records carry the
 * packet and byte counts that tshark counts for each conversation. */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture_test_support.h"
#include "flowlog/flowlog_internal.h"
#include "support/oracle.h"

using namespace nv_test;

namespace {

std::mutex g_mu;
std::vector<nv_flowlog_record> g_records;

int rec_validate(const cJSON *, char *, size_t) { return 0; }
int rec_init(const cJSON *, void **state) {
    *state = nullptr;
    return 0;
}
int rec_write(const nv_flowlog_record *record, const nv_flowlog_names *, void *) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_records.push_back(*record);
    return 0;
}
void rec_destroy(void *) {}
const nv_backend_type kReplayRecorder = {"t_replay", "keeps replayed records", rec_validate, rec_init, rec_write,
                                         rec_destroy, nullptr, nullptr, nullptr, nullptr, nullptr};

std::string ip4_text(uint32_t network_order) {
    char text[16];
    const auto *b = reinterpret_cast<const uint8_t *>(&network_order);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

class FlowlogReplay : public testing::Test {
protected:
    void SetUp() override {
        prepare_capture_pipeline();
        if (HasFatalFailure()) return;
        nv_backend_register(&kReplayRecorder);
        g_records.clear();
    }
    void TearDown() override {
        reset_capture_state();
        reset_plugin_runtime();
    }
    PrivateDir dir;
};

TEST_F(FlowlogReplay, EndRecordsMatchTsharkConversations) {
    NV_NEED_ORACLE(nvtest::have_program("tshark") && nvtest::have_program("text2pcap"), "tshark and text2pcap");
    const uint32_t a = v4(10, 0, 0, 1), b = v4(10, 0, 0, 2), c = v4(10, 0, 0, 3), d = v4(192, 0, 2, 9);
    const std::vector<bytes> frames = {
        tcp4(a, b, 40001, 80, 0x02, 0),   tcp4(b, a, 80, 40001, 0x12, 0),   tcp4(a, b, 40001, 80, 0x10, 0),
        udp4(c, d, 5353, 53, 30),         tcp4(a, b, 40001, 80, 0x18, 120), tcp4(b, a, 80, 40001, 0x18, 1400),
        udp4(d, c, 53, 5353, 90),         tcp4(c, d, 50000, 443, 0x02, 0),  tcp4(b, a, 80, 40001, 0x18, 700),
        udp4(c, d, 5353, 53, 31),         tcp4(a, b, 40001, 80, 0x11, 0),   tcp4(b, a, 80, 40001, 0x11, 0),
        tcp4(a, b, 40001, 80, 0x10, 0),   udp4(a, d, 7000, 7001, 1),
    };
    const std::string file = text2pcap(dir, "replay.pcap", 1, frames);
    const auto convs = tshark_conversations(file);
    ASSERT_EQ(convs.size(), 8u) << "four conversations, both orders";

    std::unique_ptr<cJSON, void (*)(cJSON *)> doc(
        cJSON_Parse(R"({"flow_logger": {"backends": {"rec": {"enabled": true, "type": "t_replay"}}}})"),
        cJSON_Delete);
    ASSERT_EQ(nv_pcap_init(doc.get()), 0);
    ASSERT_EQ(nv_pcap_add_file(file.c_str()), 0);
    EXPECT_EQ(nv_pcap_process_all(), 0);
    nv_pcap_cleanup(); /* flushes the table, then stops the logger after its final drain */

    std::map<std::string, const nv_flowlog_record *> ends;
    for (const nv_flowlog_record &r : g_records)
        if (r.type == NV_FLOWLOG_END)
            ends[ip4_text(r.src_ip4) + ":" + std::to_string(r.src_port) + " <-> " + ip4_text(r.dst_ip4) + ":" +
                 std::to_string(r.dst_port)] = &r;
    ASSERT_EQ(ends.size(), 4u);
    for (const auto &[key, r] : ends) {
        const auto found = convs.find(key);
        ASSERT_NE(found, convs.end()) << key;
        EXPECT_EQ(uint64_t{r->aggregate_pkts_total}, found->second.first) << key;
        EXPECT_EQ(r->aggregate_bytes_total, found->second.second) << key;
    }
}

}  // namespace
