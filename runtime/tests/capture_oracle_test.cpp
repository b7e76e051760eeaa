/*
 * Replays captures of every supported link type, pcap and pcapng, and compares what the
 * flow table counted per conversation with tshark's independent count. Live capture on
 * the loopback interface checks the same path with real traffic.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "capture_test_support.h"

using namespace nv_test;

namespace {

constexpr uint8_t F = 0x01, S = 0x02, R = 0x04, P = 0x08, A = 0x10;

/* The IP packets of the fixture: a TCP connection from handshake to FIN, UDP both ways,
 * ICMP, IPv6 with extension headers, and an IPv4 datagram in two fragments. */
std::vector<bytes> ip_packets() {
    const uint32_t c = v4(10, 0, 0, 1), s = v4(10, 0, 0, 2), d = v4(10, 0, 0, 3);
    std::vector<bytes> p;
    p.push_back(ipv4(c, s, 6, tcp(40000, 80, S, 0)));
    p.push_back(ipv4(s, c, 6, tcp(80, 40000, S | A, 0)));
    p.push_back(ipv4(c, s, 6, tcp(40000, 80, A, 0)));
    p.push_back(ipv4(c, s, 6, tcp(40000, 80, P | A, 120)));
    p.push_back(ipv4(s, c, 6, tcp(80, 40000, P | A, 900)));
    p.push_back(ipv4(c, s, 6, tcp(40000, 80, F | A, 0)));
    p.push_back(ipv4(s, c, 6, tcp(80, 40000, F | A, 0)));
    p.push_back(ipv4(c, s, 6, tcp(40000, 80, A, 0)));
    p.push_back(ipv4(c, s, 6, tcp(40001, 80, R, 0)));
    for (int i = 0; i < 3; i++) {
        p.push_back(ipv4(c, d, 17, udp(5353, 53, 30 + i)));
        p.push_back(ipv4(d, c, 17, udp(53, 5353, 200 + i)));
    }
    p.push_back(ipv4(c, s, 1, icmp_echo(56)));
    p.push_back(ipv6(1, 2, 6, tcp(4000, 443, S, 0), {0}));
    p.push_back(ipv6(2, 1, 6, tcp(443, 4000, S | A, 0), {0, 60}));
    p.push_back(ipv6(1, 2, 17, udp(4001, 123, 48), {60}));
    /* First fragment carries the UDP header (more-fragments set), the second only data. */
    bytes frag_udp = udp(7000, 7001, 40);
    p.push_back(ipv4(c, d, 17, bytes(frag_udp.begin(), frag_udp.begin() + 24), 0x2000, 9));
    p.push_back(ipv4(c, d, 17, bytes(frag_udp.begin() + 24, frag_udp.end()), 3, 9));
    return p;
}

/* tshark's conversations: "proto A <-> B" to {frames, bytes}. */
std::map<std::string, flow_count> tshark_proto_conversations(const std::string &file) {
    std::map<std::string, flow_count> convs;
    for (const auto &[key, count] : tshark_conversations(file)) {
        const size_t mid = key.find(" <-> ");
        if (conversation_key(key.substr(0, mid), key.substr(mid + 5)) == key)
            convs[std::to_string(count.proto) + " " + key] = count;
    }
    return convs;
}

void expect_table_matches_tshark(const std::string &file, size_t expected_conversations) {
    const auto convs = tshark_proto_conversations(file);
    EXPECT_EQ(convs.size(), expected_conversations) << file;
    const auto flows = table_flows(nv_pcap_get_flow_table());
    for (const auto &[key, conv] : convs) {
        auto it = flows.find(key);
        if (it == flows.end()) {
            ADD_FAILURE() << file << ": no flow for " << key;
            continue;
        }
        EXPECT_EQ(it->second.packets, conv.packets) << file << ": " << key;
        EXPECT_EQ(it->second.bytes, conv.bytes) << file << ": " << key;
    }
}

std::string capture_of(const PrivateDir &dir, int link_type, bool pcapng, bool vlan = false) {
    std::vector<bytes> frames;
    for (const bytes &ip : ip_packets()) {
        const bool v6 = (ip[0] >> 4) == 6;
        frames.push_back(vlan ? ethernet(ip, v6 ? 0x86DD : 0x0800, 42) : link_frame(link_type, ip));
    }
    return text2pcap(dir, "l" + std::to_string(link_type) + (vlan ? "v" : "") + (pcapng ? ".pcapng" : ".pcap"),
                     link_type, frames, pcapng);
}

struct link_case {
    int link_type;
    bool pcapng;
    bool vlan;
};

class CaptureOracle : public CaptureRun, public testing::WithParamInterface<link_case> {};

} /* namespace */

TEST_P(CaptureOracle, FlowCountsEqualTsharkConversations) {
    const link_case c = GetParam();
    const std::string file = capture_of(dir, c.link_type, c.pcapng, c.vlan);
    testing::internal::CaptureStderr();
    EXPECT_EQ(nv_pcap_process_file(file.c_str()), static_cast<int64_t>(ip_packets().size()));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
    /* TCP 40000, TCP 40001 (RST), UDP 5353, IPv6 TCP, IPv6 UDP, the fragmented UDP datagram. */
    expect_table_matches_tshark(file, 6);
    const auto flows = table_flows(nv_pcap_get_flow_table());
    ASSERT_EQ(flows.count("1 10.0.0.1:0 <-> 10.0.0.2:0"), 1u);
    EXPECT_EQ(flows.at("1 10.0.0.1:0 <-> 10.0.0.2:0").packets, 1u);
}

INSTANTIATE_TEST_SUITE_P(LinkTypes, CaptureOracle,
                         testing::Values(link_case{1, false, false}, link_case{1, true, false},
                                         link_case{1, false, true}, link_case{0, false, false},
                                         link_case{101, true, false}, link_case{113, false, false},
                                         link_case{276, true, false}),
                         [](const testing::TestParamInfo<link_case> &info) {
                             return "type" + std::to_string(info.param.link_type) +
                                    (info.param.pcapng ? "_pcapng" : "") + (info.param.vlan ? "_vlan" : "");
                         });

TEST_F(CaptureRun, MergedCaptureMatchesTshark) {
    /* libpcap reads one link type per file: merge two Ethernet captures, one VLAN-tagged. */
    const std::string a = capture_of(dir, 1, false), b = capture_of(dir, 1, true, true);
    const std::string merged = dir / "merged.pcapng";
    run_command("mergecap -w '" + merged + "' '" + a + "' '" + b + "' 2>&1");
    testing::internal::CaptureStderr();
    EXPECT_EQ(nv_pcap_process_file(merged.c_str()), static_cast<int64_t>(2 * ip_packets().size()));
    testing::internal::GetCapturedStderr();
    expect_table_matches_tshark(merged, 6);
}

namespace {

bool can_capture_on_loopback() {
    char errbuf[PCAP_ERRBUF_SIZE];
    pcap_t *p = pcap_create("lo", errbuf);
    if (p == nullptr) return false;
    const bool ok = pcap_activate(p) >= 0;
    pcap_close(p);
    return ok;
}

} /* namespace */

TEST_F(CaptureRun, LiveLoopbackCaptureCountsLocalTcpAndUdp) {
    if (!can_capture_on_loopback()) GTEST_SKIP() << "no capture rights on lo (needs CAP_NET_RAW)";
    ASSERT_EQ(nv_pcap_set_live_iface("lo"), 0);

    /* A UDP receiver and a TCP listener on 127.0.0.1 with ports the kernel picks. */
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    int udp_rx = socket(AF_INET, SOCK_DGRAM, 0), listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(bind(udp_rx, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    sockaddr_in udp_addr{}, tcp_addr{};
    getsockname(udp_rx, reinterpret_cast<sockaddr *>(&udp_addr), &len);
    len = sizeof(tcp_addr);
    getsockname(listener, reinterpret_cast<sockaddr *>(&tcp_addr), &len);

    std::thread traffic([&] {
        while (nv_pcap_startup_settled() == false || g_pcap_live_handle.load() == nullptr)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int tx = socket(AF_INET, SOCK_DGRAM, 0);
        for (int i = 0; i < 5; i++) sendto(tx, "ping", 4, 0, reinterpret_cast<sockaddr *>(&udp_addr), sizeof(udp_addr));
        int client = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(client, reinterpret_cast<sockaddr *>(&tcp_addr), sizeof(tcp_addr)) == 0) {
            int server = accept(listener, nullptr, nullptr);
            send(client, "hello", 5, 0);
            char buf[8];
            recv(server, buf, sizeof(buf), 0);
            close(client);
            close(server);
        }
        close(tx);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        nv_pcap_stop();
    });
    testing::internal::CaptureStderr();
    const int rc = nv_pcap_live_loop();
    const std::string log = testing::internal::GetCapturedStderr();
    traffic.join();
    close(udp_rx);
    close(listener);

    EXPECT_EQ(rc, 0);
    EXPECT_THAT(
        log, testing::HasSubstr("Live mirror capture on lo: link type 1 (Ethernet), snaplen 65535, promisc off, "
                                "requested buffer 4096 KiB, blocking BPF read timeout 20 ms (device holds unknown)"));
    EXPECT_THAT(log, testing::HasSubstr("Passive mirror mode: no packets are forwarded, modified, or injected"));
    const auto flows = table_flows(nv_pcap_get_flow_table());
    size_t udp_packets = 0, tcp_packets = 0;
    for (const auto &[key, count] : flows) {
        if (key.find(":" + std::to_string(ntohs(udp_addr.sin_port)) + " <-> ") != std::string::npos &&
            count.proto == 17)
            udp_packets = count.packets;
        if (key.find(":" + std::to_string(ntohs(tcp_addr.sin_port)) + " <-> ") != std::string::npos && count.proto == 6)
            tcp_packets = count.packets;
    }
    EXPECT_EQ(udp_packets, 5u);
    EXPECT_GE(tcp_packets, 7u); /* handshake, data, ACK, FINs */
    EXPECT_GE(pcap_read(g_pcap_conf.frames_delivered), 12u);
    EXPECT_GE(pcap_read(g_pcap_conf.kernel_received), 12u);
}
