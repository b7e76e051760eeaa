#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "flow_table_test_support.h"

using namespace flowtest;

namespace {

TEST(FlowId, SameInBothDirectionsWithKnownValues) {
    struct Case {
        nv_ip_addr a, b;
        uint16_t pa, pb;
        uint8_t proto;
        uint32_t id;
    } cases[] = {
        {v4(10, 0, 0, 1), v4(10, 0, 0, 2), 1234, 80, 6, 0x0E1AE6F0u},
        /* 192.168.0.1 sorts first: the fourth octet weighs most. */
        {v4(10, 0, 0, 2), v4(192, 168, 0, 1), 50000, 443, 17, 0x86D1F36Au},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(nv_flow_compute_id_ipaddr(&c.a, &c.b, c.pa, c.pb, c.proto), c.id);
        EXPECT_EQ(nv_flow_compute_id_ipaddr(&c.b, &c.a, c.pb, c.pa, c.proto), c.id);
        uint32_t ra, rb;
        std::memcpy(&ra, c.a.addr, 4);
        std::memcpy(&rb, c.b.addr, 4);
        EXPECT_EQ(nv_flow_compute_id(ra, rb, c.pa, c.pb, c.proto), c.id);
        EXPECT_EQ(nv_flow_compute_id(rb, ra, c.pb, c.pa, c.proto), c.id);
    }
}

TEST(FlowId, Ipv6AndEqualAddressesAreSymmetric) {
    nv_ip_addr a{}, b{};
    a.version = b.version = 6;
    a.addr[0] = 0x20;
    b.addr[0] = 0x20;
    b.addr[15] = 1;
    EXPECT_EQ(nv_flow_compute_id_ipaddr(&a, &b, 1, 2, 6), nv_flow_compute_id_ipaddr(&b, &a, 2, 1, 6));
    /* Equal addresses: the smaller port orders the endpoints. */
    EXPECT_EQ(nv_flow_compute_id_ipaddr(&a, &a, 9, 3, 17), nv_flow_compute_id_ipaddr(&a, &a, 3, 9, 17));
    EXPECT_NE(nv_flow_compute_id_ipaddr(&a, &b, 1, 2, 6), nv_flow_compute_id_ipaddr(&a, &b, 1, 2, 17));
}

TEST(FlowTableCreate, SizesBucketsAndStripes) {
    struct Case {
        uint32_t entries, buckets, want_buckets, want_stripes;
    } cases[] = {{8, 0, 8, 8}, {1, 0, 1, 1}, {5, 0, 8, 8}, {300, 0, 512, 256}, {16, 4, 4, 4}};
    for (const Case &c : cases) {
        TablePtr t = make_table(c.entries, c.buckets, 300);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(nv_flow_table_capacity(t.get()), c.entries);
        EXPECT_EQ(t->bucket_count, c.want_buckets) << c.entries;
        EXPECT_EQ(t->stripe_count, c.want_stripes) << c.entries;
        EXPECT_EQ(nv_flow_table_clock_domain(t.get()), NV_FLOW_CLOCK_LIVE);
        /* Capacities are written into an entry's areas when a flow gets it; the ring rounds up
         * to a multiple of 4. */
        EXPECT_EQ(t->match_stride, 144u + 300u);
        nv_flow *flow = open_tcp(t.get(), 1, kSec).flow;
        ASSERT_NE(flow, nullptr);
        EXPECT_EQ(flow, &t->entries[0]) << "entries are given out in order";
        uint16_t cap;
        std::memcpy(&cap, static_cast<uint8_t *>(flow->match_buffers) + 6, 2);
        EXPECT_EQ(cap, 300);
        std::memcpy(&cap, static_cast<uint8_t *>(flow->named_fields) + 10, 2);
        EXPECT_EQ(cap, 512);
        nv_flow_release(t.get(), flow);
    }
    TablePtr odd = make_table(4, 0, 257);
    EXPECT_EQ(odd->match_stride, 144u + 260u);
}

TEST(FlowTableCreate, RejectsBadSizesWithMessage) {
    struct Case {
        uint32_t buckets;
        uint16_t ring;
        const char *message;
    } cases[] = {
        {1000, 256, "ERR engine: Flow table hash bucket count must be power-of-two (got 1000)"},
        {8, 255, "ERR engine: flow_table.buffer_ring_bytes must be in [256, 65535] (got 255)"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        nv_flow_table *t = nv_flow_table_init(8, c.buckets, c.ring);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(t, nullptr);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

TEST(FlowTableCreate, NullTableIsHarmless) {
    EXPECT_EQ(nv_flow_table_set_flow_end_callback(
                  nullptr, [](nv_flow *, void *) {}, nullptr),
              -1);
    TablePtr t = make_table(4, 0);
    EXPECT_EQ(nv_flow_table_set_flow_free_callback(t.get(), nullptr, nullptr), -1);
    EXPECT_EQ(nv_flow_table_capacity(nullptr), 0u);
    EXPECT_EQ(nv_flow_table_flush(nullptr), 0u);
    EXPECT_EQ(nv_flow_expire_tier(nullptr, kSec, 0, kSec), 0u);
    nv_flow_release(nullptr, nullptr);
    nv_flow_table_cleanup(nullptr);
}

TEST(FlowTableCreate, EntryIndexAcceptsOnlyExactEntries) {
    TablePtr t = make_table(4, 0);
    uint32_t idx = 0;
    EXPECT_EQ(nv_flow_table_entry_index(t.get(), &t->entries[3], &idx), 1);
    EXPECT_EQ(idx, 3u);
    auto *inside = reinterpret_cast<const nv_flow *>(reinterpret_cast<const uint8_t *>(&t->entries[1]) + 8);
    EXPECT_EQ(nv_flow_table_entry_index(t.get(), inside, &idx), 0);
    EXPECT_EQ(idx, 0xFFFFFFFFu);
    EXPECT_EQ(nv_flow_table_entry_index(t.get(), &t->entries[4], &idx), 0);
    nv_flow outside{};
    EXPECT_EQ(nv_flow_table_entry_index(t.get(), &outside, &idx), 0);
}

TEST(FlowLookup, BothDirectionsFindOneFlowPreparedFresh) {
    TablePtr t = make_table(16, 0);
    nv_flow_lookup_result first = open_tcp(t.get(), 1234, 5 * kSec + 7000);
    ASSERT_NE(first.flow, nullptr);
    EXPECT_EQ(first.created, 1);
    EXPECT_EQ(first.reversed, 0u);
    nv_flow *f = first.flow;
    EXPECT_EQ(f->flow_id, 0x0E1AE6F0u);
    EXPECT_EQ(f->src_port, 1234);
    EXPECT_EQ(f->state_flags, NV_FLOW_STATE_FRESH);
    EXPECT_EQ(f->classifier_owner, 255);
    EXPECT_EQ(f->subscriber_slot, 0xFFFF);
    EXPECT_EQ(f->first_seen_ms, 5000u);
    EXPECT_EQ(f->last_seen_c2s, 5000u);
    EXPECT_EQ(f->first_seen_s2c, 0u);
    EXPECT_EQ(f->created_us, 5000007u);
    EXPECT_EQ(f->server_network_delay_us, -1);
    EXPECT_EQ(f->server_data_delay_us, -1);
    EXPECT_EQ(f->tier, 0);

    nv_flow_lookup_result back = open_reverse(t.get(), 1234, 6 * kSec);
    EXPECT_EQ(back.flow, f);
    EXPECT_EQ(back.reversed, 1u);
    EXPECT_EQ(back.created, 0);
    /* The IPv4 wrapper takes network-order values. */
    nv_flow_lookup_result wrapped =
        nv_flow_lookup(t.get(), inet_addr("10.0.0.1"), inet_addr("10.0.0.2"), 1234, 80, 6, 0, 6 * kSec);
    EXPECT_EQ(wrapped.flow, f);
    EXPECT_EQ(pins_of(t.get(), f), 3u);

    /* Same endpoints over UDP are another flow. */
    nv_flow_lookup_result udp = open_tcp(t.get(), 1234, 6 * kSec, 17);
    EXPECT_NE(udp.flow, f);
    EXPECT_EQ(udp.created, 1);

    nv_flow_table_snapshot snap{};
    nv_flow_table_get_snapshot(t.get(), &snap);
    EXPECT_EQ(snap.active, 2u);
    EXPECT_EQ(snap.hits, 2u);
    EXPECT_EQ(snap.misses, 2u);
    EXPECT_EQ(snap.lookups, 4u);
    EXPECT_EQ(snap.inserts, 2u);
    for (nv_flow *p : {f, f, f, udp.flow}) nv_flow_release(t.get(), p);
}

TEST(FlowAccounting, CountsPerDirectionAndKeepsLatestTime) {
    TablePtr t = make_table(4, 0);
    nv_flow *f = open_tcp(t.get(), 1000, 10 * kSec).flow;
    nv_flow_update_packet(f, 0, 100, 0, 0, 10 * kSec);
    nv_flow_update_packet(f, 1, 1500, 0, 0, 12 * kSec);
    nv_flow_update_packet(f, 1, 40, 0, 0, 11 * kSec); /* late packet: last_seen never goes back */
    EXPECT_EQ(f->bytes_in, 100u);
    EXPECT_EQ(f->bytes_out, 1540u);
    EXPECT_EQ(f->pkts_in, 1u);
    EXPECT_EQ(f->pkts_out, 2u);
    EXPECT_EQ(f->state_flags & (NV_FLOW_STATE_C2S | NV_FLOW_STATE_S2C | NV_FLOW_STATE_FRESH),
              NV_FLOW_STATE_C2S | NV_FLOW_STATE_S2C);
    EXPECT_EQ(f->first_seen_c2s, 10000u);
    EXPECT_EQ(f->first_seen_s2c, 12000u);
    EXPECT_EQ(f->last_seen_s2c, 11000u);
    EXPECT_EQ(f->last_seen_ms, 12000u);
    EXPECT_EQ(f->first_seen_ms, 10000u);
    nv_flow_release(t.get(), f);
}

TEST(FlowAccounting, TcpHandshakeTimings) {
    constexpr uint8_t SYN = NV_FLOW_TCP_SYN, ACK = NV_FLOW_TCP_ACK, RST = NV_FLOW_TCP_RST;
    struct Step {
        uint8_t dir, flags;
        uint32_t payload;
        uint64_t at_us;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        int32_t server_net, client_net, server_data;
    } cases[] = {
        {"full handshake",
         {{0, SYN, 0, 0}, {1, SYN | ACK, 0, 3000}, {0, ACK, 0, 3500}, {1, ACK, 10, 9000}},
         3000,
         500,
         9000},
        {"SYN-ACK without SYN", {{1, SYN | ACK, 0, 3000}}, -1, -1, -1},
        {"difference above 31 bits", {{0, SYN, 0, 0}, {1, SYN | ACK, 0, 0x80000000ull}}, -1, -1, -1},
        {"RST skips the timings", {{0, SYN, 0, 0}, {1, SYN | ACK | RST, 0, 3000}}, -1, -1, -1},
        {"later SYN does not move the start",
         {{0, SYN, 0, 0}, {0, SYN, 0, 2000}, {1, SYN | ACK, 0, 3000}},
         3000,
         -1,
         -1},
    };
    for (const Case &c : cases) {
        TablePtr t = make_table(4, 0);
        const uint64_t base = 100 * kSec;
        nv_flow *f = open_tcp(t.get(), 1000, base).flow;
        for (const Step &s : c.steps) nv_flow_update_packet(f, s.dir, 60, s.flags, s.payload, base + s.at_us * 1000);
        EXPECT_EQ(f->server_network_delay_us, c.server_net) << c.name;
        EXPECT_EQ(f->client_network_delay_us, c.client_net) << c.name;
        EXPECT_EQ(f->server_data_delay_us, c.server_data) << c.name;
        nv_flow_release(t.get(), f);
    }
}

TEST(FlowAction, BlockAndShape) {
    nv_flow f{};
    f.action = NV_FLOW_ACTION_BLOCK;
    EXPECT_EQ(nv_flow_apply_action(&f, 500, kSec), 0);
    EXPECT_EQ(f.bytes_blocked, 500u);

    f.action = NV_FLOW_ACTION_SHAPE;
    EXPECT_EQ(nv_flow_apply_action(&f, 500, kSec), 1) << "rate 0 passes everything";
    f.shape_rate = 1000;
    EXPECT_EQ(nv_flow_apply_action(&f, 1500, kSec), 0);
    EXPECT_EQ(f.bytes_shaped, 1500u);
    EXPECT_EQ(nv_flow_apply_action(&f, 800, kSec), 1);
    EXPECT_EQ(f.shape_tokens, 200u);
    /* Half a second refills 500 bytes. */
    EXPECT_EQ(nv_flow_apply_action(&f, 700, kSec + kSec / 2), 1);
    EXPECT_EQ(f.shape_tokens, 0u);
}

TEST(FlowAction, LongGapRefillsToTheRateWithoutOverflow) {
    nv_flow f{};
    f.action = NV_FLOW_ACTION_SHAPE;
    f.shape_rate = 10000000000ull; /* 10 GB/s */
    ASSERT_EQ(nv_flow_apply_action(&f, 1, kSec), 1);
    f.shape_tokens = 0;
    /* rate x 1022 s in ns wraps 64 bits to a value worth only about 0.5 GB of fill. */
    const uint64_t gap = 1022 * kSec;
    ASSERT_GT(static_cast<unsigned __int128>(f.shape_rate) * gap, static_cast<unsigned __int128>(UINT64_MAX));
    EXPECT_EQ(nv_flow_apply_action(&f, 4000000000u, kSec + gap), 1);
    EXPECT_EQ(f.shape_tokens, f.shape_rate - 4000000000ull);
}

TEST(FlowTiers, FinIsForGoodLongLivedMarkMovesBothWays) {
    TablePtr t = make_table(8, 1);
    nv_flow *a = open_tcp(t.get(), 1, kSec).flow;
    nv_flow *b = open_tcp(t.get(), 2, kSec).flow;

    b->requested_tier = NV_FLOW_TIER_LONG_LIVED;
    nv_flow_apply_expire_tier(t.get(), b);
    EXPECT_EQ(b->tier, NV_FLOW_TIER_LONG_LIVED);
    EXPECT_EQ(t->stripes[0].tier_head[2], b);
    b->requested_tier = NV_FLOW_TIER_IDLE;
    nv_flow_apply_expire_tier(t.get(), b);
    EXPECT_EQ(b->tier, NV_FLOW_TIER_IDLE);
    EXPECT_EQ(t->stripes[0].tier_head[2], nullptr);

    count_packet(t.get(), a, 2 * kSec, NV_FLOW_TCP_FIN | NV_FLOW_TCP_ACK);
    EXPECT_EQ(a->tier, NV_FLOW_TIER_CLOSED);
    a->requested_tier = NV_FLOW_TIER_LONG_LIVED;
    nv_flow_apply_expire_tier(t.get(), a);
    EXPECT_EQ(a->tier, NV_FLOW_TIER_CLOSED);

    count_packet(t.get(), b, 2 * kSec, NV_FLOW_TCP_RST);
    EXPECT_EQ(b->tier, NV_FLOW_TIER_CLOSED);
    EXPECT_EQ(t->stripes[0].tier_tail[1], a);
    /* Closed flows expire on their own tier's timeout only. */
    EXPECT_EQ(nv_flow_expire_tier(t.get(), 100 * kSec, 0, 60 * kSec), 0u);
    EXPECT_EQ(nv_flow_expire_tier(t.get(), 100 * kSec, 1, 10 * kSec), 2u);
    nv_flow_release(t.get(), a);
    nv_flow_release(t.get(), b);
}

TEST(FlowExpiry, QuietLongerThanTimeoutIsRetiredTheBoundaryIsKept) {
    TablePtr t = make_table(8, 1);
    /* Least recently used first: 699 s, then one seen after now, then 700 s. */
    nv_flow *old = open_tcp(t.get(), 1, 699 * kSec).flow;
    nv_flow *future = open_tcp(t.get(), 2, 1001 * kSec).flow;
    nv_flow *edge = open_tcp(t.get(), 3, 700 * kSec).flow;
    for (nv_flow *f : {old, future, edge}) nv_flow_release(t.get(), f);

    EXPECT_EQ(nv_flow_expire_tier(t.get(), 1000 * kSec, 0, 300 * kSec), 1u);
    EXPECT_EQ(state_of(t.get(), old), NV_FLOW_ENTRY_FREE);
    EXPECT_EQ(state_of(t.get(), future), NV_FLOW_ENTRY_ACTIVE);
    EXPECT_EQ(state_of(t.get(), edge), NV_FLOW_ENTRY_ACTIVE);
    nv_flow_table_snapshot snap{};
    nv_flow_table_get_snapshot(t.get(), &snap);
    EXPECT_EQ(snap.expirations, 1u);
    EXPECT_EQ(snap.active, 2u);
    /* Other tiers have their own lists. */
    EXPECT_EQ(nv_flow_expire_tier(t.get(), 5000 * kSec, 1, 300 * kSec), 0u);
}

TEST(FlowExpiry, VisitsAtMost32PerCallAndResumes) {
    TablePtr t = make_table(64, 1);
    for (uint16_t p = 0; p < 40; ++p) nv_flow_release(t.get(), open_tcp(t.get(), p + 1, kSec).flow);
    EXPECT_EQ(nv_flow_expire(t.get(), 1000 * kSec, 10 * kSec), 32u);
    EXPECT_NE(t->stripes[0].expiry_cursor[0], nvflow::kNone);
    EXPECT_EQ(nv_flow_expire(t.get(), 1000 * kSec, 10 * kSec), 8u);
    EXPECT_EQ(nv_flow_table_active_count(t.get()), 0u);
}

TEST(FlowEviction, OldestLeastRecentlyUsedCandidateWinsTiesGoToLowerTier) {
    struct Case {
        uint64_t seen[3]; /* last seen (s) of the flow placed in tier 0, 1, 2 */
        int victim_tier;
    } cases[] = {{{10, 5, 20}, 1}, {{10, 20, 5}, 2}, {{5, 5, 5}, 0}, {{7, 5, 5}, 1}};
    for (const Case &c : cases) {
        TablePtr t = make_table(3, 1);
        nv_flow *by_tier[3];
        for (int tier = 0; tier < 3; ++tier) {
            nv_flow *f = open_tcp(t.get(), static_cast<uint16_t>(tier + 1), c.seen[tier] * kSec).flow;
            f->requested_tier = static_cast<uint8_t>(tier);
            nv_flow_apply_expire_tier(t.get(), f);
            nv_flow_release(t.get(), f);
            by_tier[tier] = f;
        }
        nv_flow_lookup_result r = open_tcp(t.get(), 99, 30 * kSec);
        ASSERT_NE(r.flow, nullptr);
        EXPECT_EQ(r.flow, by_tier[c.victim_tier]) << "entry reused from the victim";
        EXPECT_EQ(r.flow->src_port, 99);
        nv_flow_table_snapshot snap{};
        nv_flow_table_get_snapshot(t.get(), &snap);
        EXPECT_EQ(snap.evictions, 1u);
        EXPECT_EQ(snap.active, 3u);
        nv_flow_release(t.get(), r.flow);
    }
}

TEST(FlowTableCounters, DisplayPrintsTheBlock) {
    TablePtr t = make_table(4, 0);
    nv_flow *f = open_tcp(t.get(), 1, kSec).flow;
    nv_flow_release(t.get(), open_tcp(t.get(), 1, kSec).flow);
    nv_flow_release(t.get(), f);
    testing::internal::CaptureStdout();
    nv_flow_table_stats_display(t.get());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "\n=== Flow Table Statistics ===\n"
                   "  Active flows:  1 / 4\n"
                   "  Lookups:       2\n"
                   "  Hits:          1 (50.0%)\n"
                   "  Misses:        1\n"
                   "  Inserts:       1\n"
                   "  Evictions:     0\n"
                   "  Expirations:   0\n"
                   "  Retired pend:  0 (high-water 0)\n"
                   "  Alloc backpr.: 0\n");
    uint64_t lookups = 0, hits = 0;
    nv_flow_table_stats(t.get(), &lookups, &hits, nullptr, nullptr);
    EXPECT_EQ(lookups, 2u);
    EXPECT_EQ(hits, 1u);
}

} /* namespace */
