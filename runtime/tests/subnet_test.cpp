#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "flow/subnet_snapshot.h"
#include "nv/nv_subnet.h"

namespace {

uint32_t ip(const char *text) {
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
    return a.s_addr;
}

/* Settings that own plain vectors, laid out as the configuration hands them over. */
struct Settings {
    std::vector<uint32_t> networks, masks;
    nv_direction_config direction{};
    explicit Settings(unsigned count, uint32_t first_octet = 10) {
        for (unsigned i = 0; i < count; i++) {
            networks.push_back(htonl((first_octet + i) << 24));
            masks.push_back(htonl(0xff000000u));
        }
        direction.local_subnet_networks = networks.data();
        direction.local_subnet_masks = masks.data();
        direction.local_subnet_count = static_cast<uint8_t>(count);
    }
};

TEST(Subnet, ParseKeepsTheNetworkAsWritten) {
    uint32_t network = 0, mask = 0;
    ASSERT_EQ(nv_subnet_parse("192.168.1.0/24", &network, &mask), 0);
    const uint8_t want_net[4] = {0xc0, 0xa8, 0x01, 0x00}, want_mask[4] = {0xff, 0xff, 0xff, 0x00};
    EXPECT_EQ(std::memcmp(&network, want_net, 4), 0);
    EXPECT_EQ(std::memcmp(&mask, want_mask, 4), 0);

    ASSERT_EQ(nv_subnet_parse("192.168.1.77/24", &network, &mask), 0);
    EXPECT_EQ(network, ip("192.168.1.77"));
    EXPECT_EQ((ip("192.168.1.5") ^ network) & mask, 0u); /* host bits do not keep neighbours out */

    ASSERT_EQ(nv_subnet_parse("10.1.2.3/32", &network, &mask), 0);
    EXPECT_EQ(mask, 0xffffffffu);
    ASSERT_EQ(nv_subnet_parse("10.0.0.0/1", &network, &mask), 0);
    EXPECT_EQ(mask, htonl(0x80000000u));
}

TEST(Subnet, ParseRejectsMalformedEntries) {
    const std::string padded = "10.0.0.0/" + std::string(60, '0') + "8"; /* valid only if cut short */
    const char *bad[] = {"10.0.0.0/0",
                         "10.0.0.0/33",
                         "10.0.0.0",
                         "10.0.0.0/",
                         "10.0.0.0/8x",
                         "10.0.0.0/+8",
                         "10.0.0.0/ 8",
                         "10.0.0.0/-8",
                         "fd00::/8",
                         "10.0.0/8",
                         "10.0.0.256/8",
                         "/8",
                         "10.0.0.0/99999999999999999999",
                         padded.c_str(),
                         ""};
    for (const char *text : bad) {
        uint32_t network = 7, mask = 7;
        EXPECT_EQ(nv_subnet_parse(text, &network, &mask), -1) << text;
        EXPECT_EQ(network, 7u) << text;
        EXPECT_EQ(mask, 7u) << text;
    }
    uint32_t out = 0;
    EXPECT_EQ(nv_subnet_parse(nullptr, &out, &out), -1);
    EXPECT_EQ(nv_subnet_parse("10.0.0.0/8", nullptr, &out), -1);
    EXPECT_EQ(nv_subnet_parse("10.0.0.0/8", &out, nullptr), -1);
}

TEST(Subnet, PublishKeepsSixteenAndEmptyingClearsLocalRanges) {
    Settings twenty(20);
    nv_subnet_publish_direction_config(&twenty.direction);
    const nv_subnet_snapshot *active = subnet_active_snapshot();
    ASSERT_EQ(subnet_snapshot_count(active), 16u);
    EXPECT_EQ(subnet_snapshot_network(active, 15), twenty.networks[15]);
    EXPECT_EQ(nv_subnet_has_local_ranges(), 1);

    Settings two(2, 50);
    nv_subnet_publish_direction_config(&two.direction);
    active = subnet_active_snapshot();
    ASSERT_EQ(subnet_snapshot_count(active), 2u);
    EXPECT_EQ(subnet_snapshot_network(active, 1), two.networks[1]);
    /* Slots beyond the count are cleared, not left from an older list. */
    EXPECT_EQ(subnet_snapshot_network(active, 2), 0u);

    Settings empty(0);
    nv_subnet_publish_direction_config(&empty.direction);
    EXPECT_EQ(nv_subnet_has_local_ranges(), 0);
    nv_subnet_publish_direction_config(&twenty.direction);
    nv_subnet_publish_direction_config(nullptr);
    EXPECT_EQ(nv_subnet_has_local_ranges(), 0);
    EXPECT_EQ(subnet_snapshot_network(subnet_active_snapshot(), 0), 0u);
}

TEST(Subnet, SnapshotBuildCopiesAtMostSixteen) {
    nv_subnet_snapshot snapshot;
    std::memset(&snapshot, 0x5a, sizeof snapshot);
    Settings twenty(20);
    ASSERT_EQ(nv_subnet_snapshot_build(&snapshot, &twenty.direction), &snapshot);
    EXPECT_EQ(snapshot.count, 16u);
    EXPECT_EQ(snapshot.networks[0], twenty.networks[0]);
    EXPECT_EQ(snapshot.masks[15], twenty.masks[15]);

    ASSERT_EQ(nv_subnet_snapshot_build(&snapshot, nullptr), &snapshot);
    EXPECT_EQ(snapshot.count, 0u);
    EXPECT_EQ(snapshot.networks[3], 0u);

    /* A count without arrays copies nothing rather than reading through null. */
    nv_direction_config broken{};
    broken.local_subnet_count = 3;
    EXPECT_EQ(nv_subnet_snapshot_build(&snapshot, &broken)->count, 0u);
    nv_subnet_publish_direction_config(&broken);
    EXPECT_EQ(nv_subnet_has_local_ranges(), 0);
    EXPECT_EQ(nv_subnet_snapshot_build(nullptr, &twenty.direction), nullptr);
}

TEST(Subnet, ReadersSeeWholeValuesWhileThePublisherFlips) {
    Settings a(3, 10), b(5, 100);
    std::vector<uint32_t> known = {0};
    known.insert(known.end(), a.networks.begin(), a.networks.end());
    known.insert(known.end(), b.networks.begin(), b.networks.end());

    std::atomic<bool> stop{false};
    std::atomic<long> bad{0}, reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; r++) {
        readers.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                const nv_subnet_snapshot *snap = subnet_active_snapshot();
                unsigned count = subnet_snapshot_count(snap);
                if (count != 0 && count != 3 && count != 5) bad++;
                for (unsigned i = 0; i < count && i < NV_CONFIG_MAX_LOCAL_SUBNETS; i++) {
                    uint32_t net = subnet_snapshot_network(snap, i);
                    uint32_t mask = subnet_snapshot_mask(snap, i);
                    if (std::find(known.begin(), known.end(), net) == known.end()) bad++;
                    if (mask != 0 && mask != htonl(0xff000000u)) bad++;
                }
                (void)nv_subnet_has_local_ranges();
                reads++;
            }
        });
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    long flips = 0;
    /* A loaded machine can starve this thread behind the readers: the race needs flips, not time. */
    while (std::chrono::steady_clock::now() < deadline || reads.load() < 100 || flips < 50) {
        nv_subnet_publish_direction_config(flips % 2 == 0 ? &a.direction : &b.direction);
        flips++;
        std::this_thread::yield();
    }
    nv_subnet_publish_direction_config(&b.direction);
    stop = true;
    for (auto &t : readers) t.join();

    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(flips, 10);
    const nv_subnet_snapshot *last = subnet_active_snapshot();
    ASSERT_EQ(subnet_snapshot_count(last), 5u);
    for (unsigned i = 0; i < 5; i++) EXPECT_EQ(subnet_snapshot_network(last, i), b.networks[i]);
}

} /* namespace */
