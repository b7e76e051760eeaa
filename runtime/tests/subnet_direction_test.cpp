#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "nv/nv_flow.h"
#include "nv/nv_packet.h"
#include "nv/nv_subnet.h"

namespace {

nv_ip_addr v4(const char *text) {
    nv_ip_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text, a.addr), 1) << text;
    a.version = 4;
    return a;
}
nv_ip_addr v6(const char *text) {
    nv_ip_addr a{};
    EXPECT_EQ(inet_pton(AF_INET6, text, a.addr), 1) << text;
    a.version = 6;
    return a;
}

/* Publishes the given list as the active local subnets for one test. */
struct LocalSubnets {
    std::vector<uint32_t> networks, masks;
    explicit LocalSubnets(std::vector<const char *> entries) {
        for (const char *entry : entries) {
            uint32_t network = 0, mask = 0;
            EXPECT_EQ(nv_subnet_parse(entry, &network, &mask), 0) << entry;
            networks.push_back(network);
            masks.push_back(mask);
        }
        nv_direction_config direction{};
        direction.local_subnet_networks = networks.data();
        direction.local_subnet_masks = masks.data();
        direction.local_subnet_count = static_cast<uint8_t>(networks.size());
        nv_subnet_publish_direction_config(&direction);
    }
    ~LocalSubnets() { nv_subnet_publish_direction_config(nullptr); }
};

nv_flow make_flow(nv_ip_addr src, nv_ip_addr dst, uint8_t proto) {
    nv_flow flow;
    std::memset(&flow, 0, sizeof flow);
    flow.src_ip = src;
    flow.dst_ip = dst;
    flow.proto = proto;
    return flow;
}

constexpr uint8_t kConfirmed = NV_FLOW_DIR_CONFIRMED, kClientIsDst = NV_FLOW_DIR_CLIENT_IS_DST;

TEST(SubnetDirection, ClientSideFromHandshakeOrLocalEnd) {
    LocalSubnets local({"192.168.1.0/24"});
    const nv_ip_addr lan = v4("192.168.1.5"), lan2 = v4("192.168.1.9"), wan = v4("8.8.8.8"), wan2 = v4("1.1.1.1");
    const nv_ip_addr six_a = v6("fd00::5"), six_b = v6("2001:db8::1");
    struct Case {
        std::string name;
        nv_ip_addr src, dst;
        uint8_t proto;
        uint32_t reversed;
        uint8_t tcp_flags;
        uint8_t want; /* direction_flags afterwards */
    };
    const Case cases[] = {
        {"udp_local_to_remote", lan, wan, 17, 0, 0, kConfirmed},
        {"udp_remote_to_local", wan, lan, 17, 0, 0, kConfirmed | kClientIsDst},
        {"udp_both_local", lan, lan2, 17, 0, 0, 0},
        {"udp_both_remote", wan, wan2, 17, 0, 0, 0},
        {"tcp_syn_ack_seen_first", wan, wan2, 6, 0, NV_TCP_SYN | NV_TCP_ACK, kConfirmed | kClientIsDst},
        {"tcp_syn", wan, wan2, 6, 0, NV_TCP_SYN, kConfirmed},
        {"tcp_syn_from_destination_side", wan, wan2, 6, 1, NV_TCP_SYN, kConfirmed | kClientIsDst},
        {"tcp_syn_ack_from_destination_side", wan, wan2, 6, 1, NV_TCP_SYN | NV_TCP_ACK, kConfirmed},
        /* The handshake outranks the subnets: here the local end is the server. */
        {"tcp_syn_ack_from_local_server", lan, wan, 6, 0, NV_TCP_SYN | NV_TCP_ACK, kConfirmed | kClientIsDst},
        {"tcp_mid_stream_local_to_remote", lan, wan, 6, 0, NV_TCP_ACK, kConfirmed},
        {"tcp_mid_stream_remote_to_local", wan, lan, 6, 0, NV_TCP_ACK | NV_TCP_PSH, kConfirmed | kClientIsDst},
        {"ipv6_never_local", six_a, six_b, 17, 0, 0, 0},
        {"ipv6_tcp_syn", six_a, six_b, 6, 0, NV_TCP_SYN, kConfirmed},
        /* A reply that decides a flow (the list arrived by reload after the flow began) still
         * makes the local end the client. */
        {"reply_decides_local_source", lan, wan, 17, 1, 0, kConfirmed},
        {"reply_decides_local_destination", wan, lan, 17, 1, 0, kConfirmed | kClientIsDst},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        nv_flow flow = make_flow(c.src, c.dst, c.proto);
        nv_flow_correct_direction(&flow, c.reversed, c.tcp_flags, 1234, 80);
        EXPECT_EQ(flow.direction_flags, c.want);
    }
}

TEST(SubnetDirection, ConfirmedFlowsAreLeftAloneAndOtherMarksKept) {
    LocalSubnets local({"10.0.0.0/8"});
    nv_flow flow = make_flow(v4("10.1.1.1"), v4("8.8.4.4"), 6);
    flow.direction_flags = kConfirmed | NV_FLOW_DIR_POLICY_EVALUATED;
    nv_flow_correct_direction(&flow, 0, NV_TCP_SYN | NV_TCP_ACK, 0, 0);
    EXPECT_EQ(flow.direction_flags, kConfirmed | NV_FLOW_DIR_POLICY_EVALUATED);

    flow.direction_flags = NV_FLOW_DIR_POLICY_EVALUATED | NV_FLOW_DIR_CLIENT_META_FINAL | kClientIsDst;
    nv_flow_correct_direction(&flow, 0, 0, 0, 0);
    EXPECT_EQ(flow.direction_flags, kConfirmed | NV_FLOW_DIR_POLICY_EVALUATED | NV_FLOW_DIR_CLIENT_META_FINAL);
}

TEST(SubnetDirection, GivenSnapshotOverridesTheActiveList) {
    LocalSubnets active({"192.168.1.0/24"});
    uint32_t network = 0, mask = 0;
    ASSERT_EQ(nv_subnet_parse("172.16.0.0/12", &network, &mask), 0);
    nv_direction_config direction{};
    direction.local_subnet_networks = &network;
    direction.local_subnet_masks = &mask;
    direction.local_subnet_count = 1;
    nv_subnet_snapshot image;
    nv_subnet_snapshot_build(&image, &direction);

    const nv_ip_addr image_local = v4("172.20.0.7"), active_local = v4("192.168.1.5"), wan = v4("8.8.8.8");
    nv_flow flow = make_flow(wan, image_local, 17);
    nv_flow_correct_direction_in_snapshot(&flow, 0, 0, 0, 0, &image);
    EXPECT_EQ(flow.direction_flags, kConfirmed | kClientIsDst);
    flow = make_flow(active_local, wan, 17);
    nv_flow_correct_direction_in_snapshot(&flow, 0, 0, 0, 0, &image);
    EXPECT_EQ(flow.direction_flags, 0); /* only the image's list counts */
    nv_flow_correct_direction_in_snapshot(&flow, 0, 0, 0, 0, nullptr);
    EXPECT_EQ(flow.direction_flags, kConfirmed); /* no image: the active list */

    int src_local = -1, dst_local = -1;
    nv_subnet_classify_pair_in_snapshot(&image_local, &active_local, &src_local, &dst_local, &image);
    EXPECT_EQ(src_local, 1);
    EXPECT_EQ(dst_local, 0);
    nv_subnet_classify_pair_in_snapshot(&image_local, &active_local, &src_local, &dst_local, nullptr);
    EXPECT_EQ(src_local + dst_local, 0);
    nv_subnet_classify_pair(&wan, &active_local, &src_local, &dst_local);
    EXPECT_EQ(src_local, 0);
    EXPECT_EQ(dst_local, 1);
    nv_subnet_classify_pair(&active_local, &wan, nullptr, &dst_local); /* outputs are optional */
    EXPECT_EQ(dst_local, 0);

    /* A cleared slot (mask 0) is no subnet that holds every address. */
    nv_subnet_snapshot cleared{};
    cleared.count = 1;
    nv_subnet_classify_pair_in_snapshot(&wan, &active_local, &src_local, &dst_local, &cleared);
    EXPECT_EQ(src_local + dst_local, 0);
}

TEST(SubnetDirection, LocalTestFollowsTheListAcrossReloads) {
    EXPECT_EQ(nv_subnet_contains_ipv4(htonl(0xc0a8014d), htonl(0xc0a80100), htonl(0xffffff00)), 1);
    EXPECT_EQ(nv_subnet_contains_ipv4(htonl(0xc0a80105), htonl(0xc0a8014d), htonl(0xffffff00)), 1); /* host bits kept */
    EXPECT_EQ(nv_subnet_contains_ipv4(htonl(0xc0a8024d), htonl(0xc0a80100), htonl(0xffffff00)), 0);
    {
        /* Twenty entries 10.0.0.0/8 ... 29.0.0.0/8: only the first sixteen count. */
        std::vector<std::string> texts;
        for (int i = 0; i < 20; i++) texts.push_back(std::to_string(10 + i) + ".0.0.0/8");
        std::vector<const char *> entries;
        for (auto &t : texts) entries.push_back(t.c_str());
        LocalSubnets twenty(entries);
        nv_ip_addr sixteenth = v4("25.1.2.3");
        EXPECT_EQ(nv_subnet_is_local(&sixteenth), 1);
        nv_ip_addr seventeenth = v4("26.1.2.3"), v6_lookalike = v6("::ffff:10.0.0.1");
        EXPECT_EQ(nv_subnet_is_local(&seventeenth), 0);
        v6_lookalike.addr[0] = 10; /* IPv4 bytes in front, yet still IPv6 */
        EXPECT_EQ(nv_subnet_is_local(&v6_lookalike), 0);
        EXPECT_EQ(nv_subnet_is_local(nullptr), 0);
    }
    /* After a reload that empties the list nothing is local and flows stay undecided. */
    LocalSubnets empty({});
    EXPECT_EQ(nv_subnet_has_local_ranges(), 0);
    nv_ip_addr lan = v4("10.0.0.1"), wan = v4("8.8.8.8");
    EXPECT_EQ(nv_subnet_is_local(&lan), 0);
    nv_flow flow = make_flow(lan, wan, 17);
    nv_flow_correct_direction(&flow, 0, 0, 0, 0);
    EXPECT_EQ(flow.direction_flags, 0);
}

/* Workers classify against the active list while the loader keeps replacing it. A worker may
 * catch a list half rewritten; it may then leave a flow undecided, but must never see the remote
 * end as local (a cleared slot matching everything, or the two ends judged against different
 * lists). */
TEST(SubnetDirection, WorkersReadWhileTheListIsReplaced) {
    LocalSubnets first({"192.168.0.0/16", "10.0.0.0/8"});
    uint32_t network = 0, mask = 0;
    ASSERT_EQ(nv_subnet_parse("192.168.0.0/16", &network, &mask), 0);
    nv_direction_config second{};
    second.local_subnet_networks = &network;
    second.local_subnet_masks = &mask;
    second.local_subnet_count = 1;

    std::atomic<bool> stop{false};
    std::atomic<long> wrong{0}, decided{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; w++) {
        workers.emplace_back([&] {
            const nv_ip_addr lan = v4("192.168.3.4"), wan = v4("8.8.8.8");
            while (!stop.load(std::memory_order_relaxed)) {
                nv_flow flow = make_flow(wan, lan, 17);
                nv_flow_correct_direction(&flow, 0, 0, 0, 0);
                /* Undecided is possible while a publication rewrites a list; a wrong side is not. */
                if (flow.direction_flags == (kConfirmed | kClientIsDst))
                    decided++;
                else if (flow.direction_flags != 0)
                    wrong++;
            }
        });
    }
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
    for (long flips = 0;
         elapsed() < std::chrono::milliseconds(300) || (decided.load() < 100 && elapsed() < std::chrono::seconds(2));
         flips++) {
        nv_subnet_publish_direction_config(flips % 2 ? &second : nullptr);
        std::this_thread::yield();
    }
    stop = true;
    for (auto &t : workers) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

} /* namespace */

namespace {

/* The packet path's order on real table flows: lookup, then the correction with the lookup's
 * reversed mark; the reply finds the flow already decided. */
TEST(SubnetDirection, TableFlowsAreDecidedByTheirFirstPacket) {
    LocalSubnets local({"192.168.1.0/24"});
    nv_flow_table *table = nv_flow_table_init(64, 0, 256);
    ASSERT_NE(table, nullptr);
    const nv_ip_addr lan = v4("192.168.1.5"), wan = v4("8.8.8.8");

    nv_flow_lookup_result first = nv_flow_lookup_ipaddr(table, &wan, &lan, 53, 40000, 17, 60, 1000000);
    ASSERT_NE(first.flow, nullptr);
    ASSERT_EQ(first.created, 1);
    nv_flow_entry_lock(table, first.flow);
    nv_flow_correct_direction(first.flow, first.reversed, 0, 53, 40000);
    nv_flow_entry_unlock(table, first.flow);
    EXPECT_EQ(first.flow->direction_flags & (kConfirmed | kClientIsDst), kConfirmed | kClientIsDst);

    nv_flow_lookup_result reply = nv_flow_lookup_ipaddr(table, &lan, &wan, 40000, 53, 17, 60, 2000000);
    ASSERT_EQ(reply.flow, first.flow);
    EXPECT_EQ(reply.reversed, 1u);
    nv_flow_correct_direction(reply.flow, reply.reversed, 0, 40000, 53);
    EXPECT_EQ(reply.flow->direction_flags & (kConfirmed | kClientIsDst), kConfirmed | kClientIsDst);
    nv_flow_release(table, reply.flow);
    nv_flow_release(table, first.flow);
    nv_flow_table_cleanup(table);
}

} /* namespace */
