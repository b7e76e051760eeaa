/* A capture replayed into the json and sqlite back ends at once: every SQLite row, flat or
 * normalised, agrees field by field with the JSON line of the same record (which the replay
 * tests check against tshark), as python's sqlite3 reads them. */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "capture_test_support.h"
#include "nv/nv_app_registry.h"
#include "nv/nv_flowlog.h"
#include "sqlite_test_support.h"
#include "support/oracle.h"

using namespace nv_test;

namespace {

/* Thirty flows of TCP and UDP over IPv4 and IPv6 spread over a minute, with gaps long enough
 * for UPDATE records. */
std::string generated_capture(const PrivateDir &dir) {
    std::mt19937 rng(7);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    struct timed {
        uint64_t us;
        size_t order;
        bytes frame;
    };
    std::vector<timed> frames;
    const uint64_t base_us = 1700000000ull * 1000000ull;
    for (int i = 0; i < 30; ++i) {
        const bool v6 = i % 3 == 0, is_tcp = i % 2 == 0;
        const uint16_t client_port = static_cast<uint16_t>(30000 + i), server_port = is_tcp ? 443 : 53;
        const uint32_t client = v4(10, 0, 0, static_cast<uint8_t>(i + 1)), server = v4(192, 0, 2, 9);
        uint64_t t = base_us + uint64_t{pick(20000)} * 1000u;
        const int packets = 2 + static_cast<int>(pick(12));
        for (int k = 0; k < packets; ++k) {
            if (k > 0) t += uint64_t{pick(6000)} * 1000u;
            const bool from_client = k == 0 || (k != 1 && pick(2) == 0);
            const size_t payload = k < 2 ? 0 : pick(1200);
            const uint16_t sport = from_client ? client_port : server_port;
            const uint16_t dport = from_client ? server_port : client_port;
            const uint8_t flags = k == 0 ? 0x02 : k == 1 ? 0x12 : 0x18;
            const bytes l4 = is_tcp ? tcp(sport, dport, flags, payload) : udp(sport, dport, payload);
            const bytes ip =
                v6 ? ipv6(from_client ? uint8_t(i + 1) : 200, from_client ? 200 : uint8_t(i + 1), is_tcp ? 6 : 17, l4)
                   : ipv4(from_client ? client : server, from_client ? server : client, is_tcp ? 6 : 17, l4);
            frames.push_back({t, frames.size(), ethernet(ip, v6 ? 0x86DD : 0x0800)});
        }
    }
    std::sort(frames.begin(), frames.end(),
              [](const timed &a, const timed &b) { return a.us != b.us ? a.us < b.us : a.order < b.order; });
    std::vector<raw_record> records;
    for (timed &f : frames)
        records.push_back(
            {static_cast<uint32_t>(f.us / 1000000u), std::move(f.frame), 0, static_cast<uint32_t>(f.us % 1000000u)});
    return write_pcap(dir / "replay.pcap", 1, records);
}

class SqliteReplay : public testing::TestWithParam<const char *> {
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
};

TEST_P(SqliteReplay, EveryRecordAgreesWithItsJsonLine) {
    NV_NEED_ORACLE(nvtest::have_program("python3"), "python3");
    const std::string layout = GetParam();
    const std::string capture = generated_capture(dir);
    const std::string db = dir / "history.db", lines = dir / "flows.jsonl";
    const std::string config = R"({"flow_logger": {"backends": {
        "lines": {"enabled": true, "type": "json", "path": ")" +
                               lines + R"("},
        "history": {"enabled": true, "type": "sqlite", "layout": ")" +
                               layout + R"(", "path": ")" + db + R"("}}}})";
    std::unique_ptr<cJSON, void (*)(cJSON *)> doc(cJSON_Parse(config.c_str()), cJSON_Delete);
    ASSERT_NE(doc, nullptr);
    nv_app_registry_init(64);
    ASSERT_EQ(start_capture(doc.get()), 0);
    ASSERT_EQ(nv_pcap_add_file(capture.c_str()), 0);
    EXPECT_EQ(nv_pcap_process_all(), 0);
    nv_flow_table_flush(nv_pcap_get_flow_table());
    nv_flowlog *logger = nv_flowlog_get_instance();
    ASSERT_NE(logger, nullptr);
    nv_flowlog_stop(logger);
    nv_flowlog_stats stats{};
    nv_flowlog_get_stats(logger, &stats);
    EXPECT_GT(stats.records_enqueued, 60u);
    EXPECT_EQ(stats.write_errors, 0u);
    EXPECT_EQ(stats.records_written, 2 * stats.records_enqueued);
    nv_pcap_cleanup();

    EXPECT_EQ(sqltest::run("/usr/bin/python3 " NV_TEST_SOURCE_DIR "/sqlite_rows_check.py " + layout + " '" + db +
                           "' '" + lines + "' 2>&1"),
              "ok " + std::to_string(stats.records_enqueued) + "\n");
    if (layout == "normalized") {
        EXPECT_NE(sqltest::cell(db, "SELECT count(*) FROM samples WHERE type = 2"), "0")
            << "the capture produced UPDATE records";
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SqliteReplay, testing::Values("flat", "normalized"));

} /* namespace */
