/* Capture files replayed through the capture input into the flow log: END records carry the
 * packet and byte counts that tshark counts for each conversation, and with the logger's
 * default settings no record is lost, in the JSON lines or in the Parquet store. */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture_test_support.h"
#include "flowlog/flowlog_internal.h"
#include "history_test_support.h"
#include "nv/nv_app_registry.h"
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
const nv_backend_type kReplayRecorder = {"t_replay",   "keeps replayed records",
                                         rec_validate, rec_init,
                                         rec_write,    rec_destroy,
                                         nullptr,      nullptr,
                                         nullptr,      nullptr,
                                         nullptr};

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
        tcp4(a, b, 40001, 80, 0x02, 0), tcp4(b, a, 80, 40001, 0x12, 0),   tcp4(a, b, 40001, 80, 0x10, 0),
        udp4(c, d, 5353, 53, 30),       tcp4(a, b, 40001, 80, 0x18, 120), tcp4(b, a, 80, 40001, 0x18, 1400),
        udp4(d, c, 53, 5353, 90),       tcp4(c, d, 50000, 443, 0x02, 0),  tcp4(b, a, 80, 40001, 0x18, 700),
        udp4(c, d, 5353, 53, 31),       tcp4(a, b, 40001, 80, 0x11, 0),   tcp4(b, a, 80, 40001, 0x11, 0),
        tcp4(a, b, 40001, 80, 0x10, 0), udp4(a, d, 7000, 7001, 1),
    };
    const std::string file = text2pcap(dir, "replay.pcap", 1, frames);
    const auto convs = tshark_conversations(file);
    ASSERT_EQ(convs.size(), 8u) << "four conversations, both orders";

    std::unique_ptr<cJSON, void (*)(cJSON *)> doc(
        cJSON_Parse(R"({"flow_logger": {"backends": {"rec": {"enabled": true, "type": "t_replay"}}}})"), cJSON_Delete);
    nv_app_registry_init(64);
    ASSERT_EQ(start_capture(doc.get()), 0);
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
        EXPECT_EQ(uint64_t{r->aggregate_pkts_total}, found->second.packets) << key;
        EXPECT_EQ(r->aggregate_bytes_total, found->second.bytes) << key;
    }
}

struct replay_case {
    int link_type;
    bool vlan;
    uint32_t seed;
};

/*
 * Flows of TCP and UDP over IPv4 and IPv6 (plus VLAN tags on Ethernet), each with its own
 * client port, spread over five minutes of capture time with gaps of up to four seconds and,
 * for one flow in eight, one gap longer than the idle timeout, so the flow table splits it.
 * The default UPDATE interval (5 s) then gives most flows several UPDATE records.
 */
std::string generate_capture(const PrivateDir &dir, const replay_case &c, int flows) {
    std::mt19937 rng(c.seed);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    struct timed {
        uint64_t us;
        size_t order;
        bytes frame;
    };
    std::vector<timed> frames;
    const uint64_t base_us = 1700000000ull * 1000000ull;
    for (int i = 0; i < flows; ++i) {
        const bool v6 = pick(3) == 0, is_tcp = pick(2) == 0;
        const uint16_t client_port = static_cast<uint16_t>(20000 + i);
        const uint16_t server_port = is_tcp ? (pick(2) ? 443 : 80) : (pick(2) ? 53 : 123);
        const uint32_t client =
            v4(10, static_cast<uint8_t>(c.seed), static_cast<uint8_t>(i / 250), static_cast<uint8_t>(i % 250 + 1));
        const uint32_t server = v4(192, 0, 2, static_cast<uint8_t>(pick(20) + 1));
        const uint8_t client6 = static_cast<uint8_t>(pick(200) + 1), server6 = static_cast<uint8_t>(pick(40) + 201);
        const int packets = 1 + static_cast<int>(pick(24));
        const int split_at = pick(8) == 0 && packets > 2 ? 1 + static_cast<int>(pick(packets - 1)) : -1;
        const bool fin = is_tcp && pick(2) == 0 && packets > 3;
        uint64_t t = base_us + uint64_t{pick(300000)} * 1000u;
        for (int k = 0; k < packets; ++k) {
            if (k == split_at)
                t += uint64_t{310 + pick(90)} * 1000000u;
            else if (k > 0)
                t += uint64_t{pick(4000)} * 1000u + pick(1000);
            const bool from_client = k == 0 || (k != 1 && pick(2) == 0);
            uint8_t flags = 0x18;
            if (k == 0)
                flags = 0x02;
            else if (k == 1 && is_tcp)
                flags = 0x12;
            else if (fin && k >= packets - 2)
                flags = 0x11;
            const size_t payload = k < 2 ? 0 : pick(1400);
            const uint16_t sport = from_client ? client_port : server_port;
            const uint16_t dport = from_client ? server_port : client_port;
            const bytes l4 = is_tcp ? tcp(sport, dport, flags, payload) : udp(sport, dport, payload);
            const bytes ip =
                v6 ? ipv6(from_client ? client6 : server6, from_client ? server6 : client6, is_tcp ? 6 : 17, l4)
                   : ipv4(from_client ? client : server, from_client ? server : client, is_tcp ? 6 : 17, l4);
            bytes frame = c.link_type == 1 ? ethernet(ip, v6 ? 0x86DD : 0x0800, c.vlan && pick(2) ? 100 : 0)
                                           : link_frame(c.link_type, ip);
            frames.push_back({t, frames.size(), std::move(frame)});
        }
    }
    std::sort(frames.begin(), frames.end(),
              [](const timed &a, const timed &b) { return a.us != b.us ? a.us < b.us : a.order < b.order; });
    std::vector<raw_record> records;
    for (timed &f : frames)
        records.push_back(
            {static_cast<uint32_t>(f.us / 1000000u), std::move(f.frame), 0, static_cast<uint32_t>(f.us % 1000000u)});
    return write_pcap(dir / ("generated-" + std::to_string(c.seed) + ".pcap"), c.link_type, records);
}

/* Per conversation: END totals summed (an idle gap ends a flow early) and the interval counts
 * of every record summed; both must be what tshark counts. */
struct conversation_sums {
    uint64_t end_packets = 0, end_bytes = 0, interval_packets = 0, interval_bytes = 0, ends = 0;
};

void add_record(std::map<std::string, conversation_sums> &sums, const std::string &src, const std::string &dst,
                bool is_end, uint64_t aggregate_packets, uint64_t aggregate_bytes, uint64_t interval_packets,
                uint64_t interval_bytes) {
    conversation_sums &c = sums[conversation_key(src, dst)];
    c.interval_packets += interval_packets;
    c.interval_bytes += interval_bytes;
    if (is_end) {
        c.ends += 1;
        c.end_packets += aggregate_packets;
        c.end_bytes += aggregate_bytes;
    }
}

void expect_sums_match(const std::map<std::string, flow_count> &tshark,
                       const std::map<std::string, conversation_sums> &sums, const char *where) {
    size_t conversations = 0;
    for (const auto &[key, want] : tshark) {
        const size_t mid = key.find(" <-> ");
        if (conversation_key(key.substr(0, mid), key.substr(mid + 5)) != key) continue; /* one order */
        ++conversations;
        const auto got = sums.find(key);
        if (got == sums.end()) {
            ADD_FAILURE() << where << ": no record of " << key;
            continue;
        }
        EXPECT_GE(got->second.ends, 1u) << where << ": " << key;
        EXPECT_EQ(got->second.end_packets, want.packets) << where << ": END packets of " << key;
        EXPECT_EQ(got->second.end_bytes, want.bytes) << where << ": END bytes of " << key;
        EXPECT_EQ(got->second.interval_packets, want.packets) << where << ": interval packets of " << key;
        EXPECT_EQ(got->second.interval_bytes, want.bytes) << where << ": interval bytes of " << key;
    }
    EXPECT_EQ(sums.size(), conversations) << where;
}

uint64_t json_u64(const cJSON *o, const char *name) {
    return static_cast<uint64_t>(cJSON_GetNumberValue(cJSON_GetObjectItem(o, name)));
}

std::string json_endpoint(const cJSON *o, const char *ip, const char *port) {
    return std::string(cJSON_GetStringValue(cJSON_GetObjectItem(o, ip))) + ":" + std::to_string(json_u64(o, port));
}

class GeneratedReplay : public FlowlogReplay, public testing::WithParamInterface<replay_case> {};

TEST_P(GeneratedReplay, DefaultSettingsLoseNoRecordInJsonLinesOrParquet) {
    NV_NEED_ORACLE(nvtest::have_program("tshark"), "tshark");
    NV_NEED_ORACLE(pqtest::tools_present(), "DuckDB and hyparquet");
    const std::string capture = generate_capture(dir, GetParam(), 700);
    const auto tshark = tshark_conversations(capture);
    ASSERT_GT(tshark.size(), 1000u);

    htest::store store;
    const std::string json_path = dir / "flows.jsonl";
    const std::string config = R"({"flow_logger": {"backends": {
        "lines": {"enabled": true, "type": "json", "path": ")" +
                               json_path + R"("},
        "store": {"enabled": true, "type": "parquet", "path": ")" +
                               store.root() + R"(", "retention": {"enabled": false}}}}})";
    std::unique_ptr<cJSON, void (*)(cJSON *)> doc(cJSON_Parse(config.c_str()), cJSON_Delete);
    ASSERT_NE(doc, nullptr);
    nv_app_registry_init(64);
    ASSERT_EQ(start_capture(doc.get()), 0);
    ASSERT_EQ(nv_pcap_add_file(capture.c_str()), 0);
    EXPECT_EQ(nv_pcap_process_all(), 0);
    /* End every flow and stop the logger here, so its counters can be read before clean-up. */
    nv_flow_table_flush(nv_pcap_get_flow_table());
    nv_flowlog *logger = nv_flowlog_get_instance();
    ASSERT_NE(logger, nullptr);
    nv_flowlog_stop(logger);
    nv_flowlog_stats stats{};
    nv_flowlog_get_stats(logger, &stats);
    EXPECT_EQ(stats.records_dropped, 0u);
    EXPECT_EQ(stats.write_errors, 0u);
    EXPECT_EQ(stats.records_written, 2 * stats.records_enqueued) << "every record reached both back ends";
    ASSERT_EQ(logger->backend_count, 2u);
    for (size_t i = 0; i < logger->backend_count; ++i) {
        nv_backend_stats b{};
        nv_backend_get_stats(logger->backends[i], &b);
        EXPECT_EQ(b.records_written, stats.records_enqueued) << logger->backends[i]->name;
        EXPECT_EQ(b.write_failures, 0u) << logger->backends[i]->name << ": dropped or refused";
    }
    nv_pcap_cleanup();

    std::map<std::string, conversation_sums> from_json;
    std::ifstream lines(json_path);
    size_t records = 0;
    for (std::string line; std::getline(lines, line);) {
        std::unique_ptr<cJSON, void (*)(cJSON *)> o(cJSON_Parse(line.c_str()), cJSON_Delete);
        ASSERT_NE(o, nullptr) << line;
        ++records;
        add_record(from_json, json_endpoint(o.get(), "src_ip", "src_port"),
                   json_endpoint(o.get(), "dst_ip", "dst_port"),
                   std::string(cJSON_GetStringValue(cJSON_GetObjectItem(o.get(), "type"))) == "END",
                   json_u64(o.get(), "aggregate_pkts_total"), json_u64(o.get(), "aggregate_bytes_total"),
                   json_u64(o.get(), "interval_pkts_total"), json_u64(o.get(), "interval_bytes_total"));
    }
    EXPECT_EQ(records, stats.records_enqueued);
    expect_sums_match(tshark, from_json, "json lines");

    std::string out, err;
    ASSERT_EQ(pqtest::run_oracle({"sql", "select src_ip || ':' || src_port, dst_ip || ':' || dst_port, type, "
                                         "aggregate_pkts_total::varchar, aggregate_bytes_total::varchar, "
                                         "interval_pkts_total::varchar, interval_bytes_total::varchar from "
                                         "read_parquet('" +
                                             store.source_dir() + "/*/flows-*.parquet')"},
                                 out, &err),
              0)
        << err;
    std::unique_ptr<cJSON, void (*)(cJSON *)> rows(cJSON_Parse(out.c_str()), cJSON_Delete);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(static_cast<uint64_t>(cJSON_GetArraySize(rows.get())), stats.records_enqueued);
    std::map<std::string, conversation_sums> from_parquet;
    const cJSON *row;
    cJSON_ArrayForEach(row, rows.get()) {
        auto cell = [&](int i) { return std::string(cJSON_GetStringValue(cJSON_GetArrayItem(row, i))); };
        add_record(from_parquet, cell(0), cell(1), cell(2) == "END", std::stoull(cell(3)), std::stoull(cell(4)),
                   std::stoull(cell(5)), std::stoull(cell(6)));
    }
    expect_sums_match(tshark, from_parquet, "parquet store");
}

/* A back end that needs a millisecond a record: any burst overruns a small ring. */
std::atomic<uint64_t> g_slow_written[3];
int slow_write(const nv_flowlog_record *record, const nv_flowlog_names *, void *) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (record->type >= NV_FLOWLOG_NEW && record->type <= NV_FLOWLOG_END) ++g_slow_written[record->type - 1];
    return 0;
}
const nv_backend_type kSlowBackend = {"t_slow",     "takes a millisecond a record",
                                      rec_validate, rec_init,
                                      slow_write,   rec_destroy,
                                      nullptr,      nullptr,
                                      nullptr,      nullptr,
                                      nullptr};

/* Live input does not wait for the flow log: frames come as the live loop hands them over
 * (the table's records do not wait), a burst of new flows, an UPDATE pass and an expiry
 * overrun a 4-slot ring, and every record lost is counted by kind and cause and warned about. */
TEST_F(FlowlogReplay, LiveOverloadCountsEveryDropByKindAndCauseAndWarns) {
    nv_backend_register(&kSlowBackend);
    for (auto &n : g_slow_written) n = 0;
    std::unique_ptr<cJSON, void (*)(cJSON *)> doc(
        cJSON_Parse(R"({"flow_logger": {"ring_size": 4, "update_interval_sec": 1,
                        "backends": {"slow": {"enabled": true, "type": "t_slow"}}}})"),
        cJSON_Delete);
    nv_app_registry_init(64);
    ASSERT_EQ(start_capture(doc.get()), 0);
    ASSERT_EQ(pcap_start_flowlog_source(), 0);
    nv_flow_table *table = nv_pcap_get_flow_table();
    ASSERT_EQ(nv_flow_table_flowlog_wait(table), 0) << "live input is the default";
    nv_flowlog *logger = nv_flowlog_get_instance();
    ASSERT_NE(logger, nullptr);

    constexpr uint16_t kFlows = 200;
    const uint64_t t0 = 1700000000000ull; /* ms */
    testing::internal::CaptureStderr();
    for (int round = 0; round < 2; ++round) /* the second round crosses an UPDATE tick */
        for (uint16_t i = 0; i < kFlows; ++i) {
            const bytes frame = udp4(v4(10, 1, 0, 1), v4(10, 2, 0, 1), static_cast<uint16_t>(30000 + i), 53, 20);
            ASSERT_EQ(process_pcap_packet_rtc(frame.data(), static_cast<uint32_t>(frame.size()),
                                              static_cast<uint32_t>(frame.size()), 1,
                                              (t0 + round * 1500 + i) * 1000000ull),
                      0);
        }
    /* Far later (the first frame moves the scan schedule there, the second runs a scan): every
     * flow has timed out and is ended by expiry, offering its END. */
    const bytes late = udp4(v4(10, 9, 0, 1), v4(10, 9, 0, 2), 1, 2, 1);
    for (uint64_t at : {t0 + 400000, t0 + 406000})
        ASSERT_EQ(process_pcap_packet_rtc(late.data(), static_cast<uint32_t>(late.size()),
                                          static_cast<uint32_t>(late.size()), 1, at * 1000000ull),
                  0);
    EXPECT_EQ(nv_flow_table_active_count(table), 1u);
    nv_flowlog_stop(logger);
    const std::string log = testing::internal::GetCapturedStderr();

    nv_flowlog_drop_stats drops{};
    nv_flowlog_get_drop_stats(logger, &drops);
    nv_flowlog_stats stats{};
    nv_flowlog_get_stats(logger, &stats);
    const uint64_t new_lost = drops.dropped[0][NV_FLOWLOG_DROP_RING_FULL];
    const uint64_t update_lost = drops.dropped[1][NV_FLOWLOG_DROP_RING_FULL];
    const uint64_t end_lost = drops.dropped[2][NV_FLOWLOG_DROP_RING_FULL];
    EXPECT_GT(new_lost, 0u);
    EXPECT_GT(update_lost, 0u);
    EXPECT_GT(end_lost, 0u);
    EXPECT_EQ(drops.dropped[0][NV_FLOWLOG_DROP_NO_RING] + drops.dropped[1][NV_FLOWLOG_DROP_NO_RING] +
                  drops.dropped[2][NV_FLOWLOG_DROP_NO_RING],
              0u);
    EXPECT_EQ(stats.records_dropped, new_lost + update_lost + end_lost);
    /* Each NEW is offered once; a flow whose NEW was lost still offers its END. */
    EXPECT_EQ(g_slow_written[0] + new_lost, kFlows + 1u);
    EXPECT_EQ(g_slow_written[2] + end_lost, kFlows);
    EXPECT_THAT(log, testing::HasSubstr("WARNING engine: FlowLog: "));
    EXPECT_THAT(log, testing::HasSubstr(" dropped in all"));
    EXPECT_THAT(log, testing::HasSubstr(std::to_string(stats.records_dropped) + " dropped in all"))
        << "the last warning, at stop, brings the total";
    nv_pcap_cleanup();
}

INSTANTIATE_TEST_SUITE_P(LinkTypes, GeneratedReplay,
                         testing::Values(replay_case{1, true, 1}, replay_case{113, false, 2},
                                         replay_case{276, false, 3}, replay_case{0, false, 4},
                                         replay_case{101, false, 5}),
                         [](const testing::TestParamInfo<replay_case> &info) {
                             return "linktype" + std::to_string(info.param.link_type) + "_seed" +
                                    std::to_string(info.param.seed);
                         });

} /* namespace */
