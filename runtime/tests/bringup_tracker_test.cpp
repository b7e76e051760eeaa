/*
 * The bring-up tracker: a full journey and its phases, restarts and overwrites, the address
 * index when an ACK moves a client, DNS queries and failed answers, stalls at each stage and
 * the 10 s boundary, the histogram's buckets, and the statistics that aggregation copies.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <thread>
#include <vector>

#include "nv/nv_bringup.h"
#include "nv/nv_rt.h"
#include "nv/nv_stats.h"
#include "nv/rte_eal.h"

namespace {

class Bringup : public testing::Test {
protected:
    void SetUp() override {
        rte_eal_init(0, nullptr);
        ASSERT_NE(nv_rt_tsc_hz(), 0u);
        nv_bringup_tracker_reset();
    }
    void TearDown() override { nv_bringup_tracker_reset(); }

    /* A tick count t milliseconds after an arbitrary start. */
    static uint64_t at(double ms) {
        return 1000000000000ull + static_cast<uint64_t>(ms * static_cast<double>(nv_rt_tsc_hz()) / 1000.0);
    }
    static nv_bringup_tracker_stats stats() {
        nv_bringup_tracker_stats s{};
        nv_bringup_tracker_get_stats(&s);
        return s;
    }
};

struct client {
    uint8_t mac[6];
    uint32_t ip;
};

client make_client(uint32_t n) {
    client c{{0x02, 0x00, 0x5e, 0x00, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}, 0};
    c.ip = htonl(0xC0A80100u + n);
    return c;
}

void bound(const client &c, double start_ms) {
    const auto tick = [&](double ms) {
        return 1000000000000ull + static_cast<uint64_t>((start_ms + ms) * static_cast<double>(nv_rt_tsc_hz()) / 1000.0);
    };
    nv_bringup_tracker_record_discover(c.mac, tick(0));
    nv_bringup_tracker_record_offer(c.mac, tick(10));
    nv_bringup_tracker_record_request(c.mac, tick(20));
    nv_bringup_tracker_record_ack(c.mac, c.ip, tick(50));
}

} /* namespace */

TEST_F(Bringup, CompletedJourneyMeasuresEachPhase) {
    const client c = make_client(1);
    bound(c, 0);
    nv_bringup_tracker_record_offer(c.mac, at(15)); /* only the first of each event counts */
    nv_bringup_tracker_record_gateway_arp(c.ip, at(80));
    EXPECT_EQ(nv_bringup_tracker_has_dns_candidate(c.ip), 1);
    EXPECT_EQ(nv_bringup_tracker_record_dns_query(c.ip, at(200)), 1);
    EXPECT_EQ(nv_bringup_tracker_record_dns_query(c.ip, at(210)), 0);
    nv_bringup_tracker_record_dns_response(c.ip, 0, at(260), 42);
    const nv_bringup_tracker_stats s = stats();
    EXPECT_EQ(s.inflight, 0u);
    EXPECT_EQ(s.high_water, 1u);
    EXPECT_EQ(s.completed_total, 1u);
    ASSERT_EQ(s.latest_count, 1u);
    const nv_bringup_completed &done = s.latest[0];
    EXPECT_EQ(std::memcmp(done.client_mac, c.mac, 6), 0);
    EXPECT_EQ(done.assigned_ip, c.ip);
    EXPECT_EQ(done.total_ms, 260u);
    EXPECT_EQ(done.discover_to_offer_ms, 10u);
    EXPECT_EQ(done.request_to_ack_ms, 30u);
    EXPECT_EQ(done.ack_to_arp_ms, 30u);
    EXPECT_EQ(done.arp_to_dns_query_ms, 120u);
    EXPECT_EQ(done.dns_upstream_rtt_ms, 42u);
    EXPECT_EQ(done.completed_at_ms, at(260) * 1000 / nv_rt_tsc_hz());
    EXPECT_EQ(s.histogram.count, 1u);
    EXPECT_EQ(s.histogram.sum_ms, 260u);
    EXPECT_EQ(s.histogram.max_ms, 260u);
    EXPECT_EQ(s.histogram.buckets[2], 0u); /* up to 250 ms */
    EXPECT_EQ(s.histogram.buckets[3], 1u); /* up to 500 ms */
    EXPECT_EQ(nv_bringup_tracker_has_dns_candidate(c.ip), 0); /* gone from the index */
}

TEST_F(Bringup, HistogramEdgesAndTheOpenLastBucket) {
    struct edge {
        double total_ms;
        uint32_t bucket;
    };
    for (const edge e : {edge{50, 0}, edge{51, 1}, edge{10000, 10}, edge{10001, 11}, edge{60000, 11}}) {
        nv_bringup_tracker_reset();
        const client c = make_client(7);
        bound(c, 0);
        nv_bringup_tracker_record_gateway_arp(c.ip, at(60));
        nv_bringup_tracker_record_dns_query(c.ip, at(70));
        nv_bringup_tracker_record_dns_response(c.ip, 0, at(e.total_ms), 0);
        const nv_bringup_tracker_stats s = stats();
        EXPECT_EQ(s.histogram.buckets[e.bucket], 1u) << e.total_ms;
        EXPECT_EQ(s.histogram.count, 1u);
    }
    EXPECT_EQ(NV_BRINGUP_LATENCY_BUCKETS[10], 10000u);
}

TEST_F(Bringup, SecondDiscoverRestartsAndThe65thClientOverwritesTheOldest) {
    const client first = make_client(0);
    bound(first, 0);
    nv_bringup_tracker_record_discover(first.mac, at(100));
    nv_bringup_tracker_stats s = stats();
    EXPECT_EQ(s.inflight, 1u);
    EXPECT_EQ(s.stalls[NV_BRINGUP_STALL_DHCP], 0u);
    EXPECT_EQ(nv_bringup_tracker_has_dns_candidate(first.ip), 0); /* the restart forgot its address */

    for (uint32_t n = 1; n < 64; n++) bound(make_client(n), 100 + n);
    EXPECT_EQ(stats().inflight, 64u);
    nv_bringup_tracker_record_ack(first.mac, first.ip, at(500)); /* the first is now the newest */
    const client late = make_client(64);
    nv_bringup_tracker_record_discover(late.mac, at(600));
    s = stats();
    EXPECT_EQ(s.inflight, 64u);
    EXPECT_EQ(s.high_water, 64u);
    EXPECT_EQ(s.overwrites_total, 1u);
    EXPECT_EQ(nv_bringup_tracker_has_dns_candidate(first.ip), 1);
    EXPECT_EQ(nv_bringup_tracker_has_dns_candidate(make_client(1).ip), 0); /* the oldest went */
    EXPECT_EQ(nv_bringup_tracker_has_dns_candidate(make_client(2).ip), 1);
    for (uint32_t n = 2; n < 64; n++) ASSERT_EQ(nv_bringup_tracker_has_dns_candidate(make_client(n).ip), 1) << n;
}

TEST_F(Bringup, AckMovesTheIndexAndQueriesNeedAnAddress) {
    const client c = make_client(3);
    nv_bringup_tracker_record_discover(c.mac, at(0));
    EXPECT_EQ(nv_bringup_tracker_record_dns_query(c.ip, at(5)), 0); /* no ACK yet */
    EXPECT_EQ(nv_bringup_tracker_has_dns_candidate(0), 0);
    nv_bringup_tracker_record_ack(c.mac, c.ip, at(10));
    const uint32_t moved = htonl(0x0A000005u);
    nv_bringup_tracker_record_ack(c.mac, moved, at(20));
    EXPECT_EQ(nv_bringup_tracker_has_dns_candidate(c.ip), 0);
    EXPECT_EQ(nv_bringup_tracker_has_dns_candidate(moved), 1);
    /* Unknown MACs and addresses are ignored. */
    const client stranger = make_client(99);
    nv_bringup_tracker_record_offer(stranger.mac, at(30));
    nv_bringup_tracker_record_ack(stranger.mac, stranger.ip, at(30));
    nv_bringup_tracker_record_gateway_arp(stranger.ip, at(30));
    nv_bringup_tracker_record_dns_response(stranger.ip, 0, at(30), 0);
    EXPECT_EQ(nv_bringup_tracker_has_dns_candidate(stranger.ip), 0);
    EXPECT_EQ(stats().inflight, 1u);
}

TEST_F(Bringup, IndexSurvivesRemovalsOnSharedProbePaths) {
    /* Addresses whose home slots collide ((ip * 49) mod 128 equal) share one probe path. */
    std::vector<client> clients;
    for (uint32_t n = 0; n < 4; n++) {
        client c = make_client(10 + n);
        c.ip = n * 128u + 1u; /* stored value, same home slot */
        clients.push_back(c);
        bound(c, 0);
    }
    nv_bringup_tracker_record_gateway_arp(clients[1].ip, at(60));
    nv_bringup_tracker_record_dns_query(clients[1].ip, at(70));
    nv_bringup_tracker_record_dns_response(clients[1].ip, 0, at(80), 0);
    EXPECT_EQ(nv_bringup_tracker_has_dns_candidate(clients[1].ip), 0);
    for (const uint32_t n : {0u, 2u, 3u}) EXPECT_EQ(nv_bringup_tracker_has_dns_candidate(clients[n].ip), 1) << n;
}

TEST_F(Bringup, StallsAtEachStageAfterMoreThanTenSeconds) {
    const client dhcp = make_client(20), arp = make_client(21), query = make_client(22), upstream = make_client(23),
                 failure = make_client(24);
    nv_bringup_tracker_record_discover(dhcp.mac, at(0));
    bound(arp, 0);
    bound(query, 0);
    nv_bringup_tracker_record_gateway_arp(query.ip, at(50));
    bound(upstream, 0);
    nv_bringup_tracker_record_gateway_arp(upstream.ip, at(50));
    nv_bringup_tracker_record_dns_query(upstream.ip, at(50));
    bound(failure, 0);
    nv_bringup_tracker_record_gateway_arp(failure.ip, at(50));
    nv_bringup_tracker_record_dns_query(failure.ip, at(50));
    nv_bringup_tracker_record_dns_response(failure.ip, 1, at(50), 2);

    nv_bringup_tracker_expire(at(10050)); /* exactly 10 s after the last events */
    nv_bringup_tracker_stats s = stats();
    EXPECT_EQ(s.inflight, 4u); /* only the DISCOVER-only journey (quiet since 0) stalled */
    EXPECT_EQ(s.stalls[NV_BRINGUP_STALL_DHCP], 1u);
    nv_bringup_tracker_expire(at(10051));
    s = stats();
    EXPECT_EQ(s.inflight, 0u);
    for (uint32_t stage = 0; stage < NV_BRINGUP_STALL_STAGES; stage++)
        EXPECT_EQ(s.stalls[stage], 1u) << nv_bringup_stall_stage_name(stage);
    EXPECT_EQ(nv_bringup_tracker_has_dns_candidate(upstream.ip), 0);
    EXPECT_STREQ(nv_bringup_stall_stage_name(4), "dns_failure");
    EXPECT_STREQ(nv_bringup_stall_stage_name(5), "unknown");
}

TEST_F(Bringup, FailedAnswerKeepsTheJourneyUntilASuccessfulOne) {
    const client c = make_client(30);
    bound(c, 0);
    nv_bringup_tracker_record_gateway_arp(c.ip, at(60));
    nv_bringup_tracker_record_dns_query(c.ip, at(70));
    nv_bringup_tracker_record_dns_response(c.ip, 1, at(90), 3);
    EXPECT_EQ(stats().inflight, 1u);
    nv_bringup_tracker_record_dns_response(c.ip, 0, at(9000), 25);
    const nv_bringup_tracker_stats s = stats();
    EXPECT_EQ(s.completed_total, 1u);
    EXPECT_EQ(s.latest[0].total_ms, 9000u);
    EXPECT_EQ(s.latest[0].dns_upstream_rtt_ms, 25u);
    EXPECT_EQ(s.stalls[NV_BRINGUP_STALL_DNS_FAILURE], 0u);
}

TEST_F(Bringup, RecentListKeepsSixteenNewestFirstAndAggregationCopiesTheCounts) {
    for (uint32_t n = 0; n < 20; n++) {
        const client c = make_client(40 + n);
        bound(c, n * 1000.0);
        nv_bringup_tracker_record_dns_query(c.ip, at(n * 1000.0 + 60));
        nv_bringup_tracker_record_dns_response(c.ip, 0, at(n * 1000.0 + 100), n);
    }
    nv_bringup_tracker_stats s = stats();
    ASSERT_EQ(s.latest_count, 16u);
    for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(s.latest[i].dns_upstream_rtt_ms, 19u - i) << i;
    EXPECT_EQ(s.latest[0].arp_to_dns_query_ms, 0u); /* no gateway ARP seen */

    nv_bringup_tracker_record_discover(make_client(90).mac, nv_rt_tsc_now());
    nv_stats_set_runtime_context(nullptr, 0, nullptr, nullptr);
    nv_stats_aggregate(0);
    EXPECT_EQ(nv_stats_get()->bringup.completed_total, 20u);
    EXPECT_EQ(nv_stats_get()->bringup.inflight, 1u); /* aggregation expires with ticks: the fresh one stays */
    nv_stats_init();
    s = stats();
    EXPECT_EQ(s.completed_total, 0u);
    EXPECT_EQ(s.latest_count, 0u);
}

TEST_F(Bringup, ConcurrentReportersKeepTheCountsWhole) {
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; t++)
        threads.emplace_back([t] {
            for (uint32_t i = 0; i < 500; i++) {
                const client c = make_client(t * 16 + i % 16);
                bound(c, i);
                nv_bringup_tracker_record_dns_query(c.ip, at(i + 60.0));
                nv_bringup_tracker_record_dns_response(c.ip, 0, at(i + 100.0), 1);
                nv_bringup_tracker_stats s{};
                nv_bringup_tracker_get_stats(&s);
            }
        });
    for (auto &th : threads) th.join();
    const nv_bringup_tracker_stats s = stats();
    EXPECT_EQ(s.completed_total, 2000u);
    EXPECT_EQ(s.histogram.count, 2000u);
    EXPECT_EQ(s.inflight, 0u);
}
