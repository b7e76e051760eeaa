#include <gtest/gtest.h>

#include "core_harness.h"

using namespace nv::filter;
using namespace nv::filter::test;

namespace {

constexpr uint8_t SYN = 0x02, ACK = 0x10, PSH_ACK = 0x18, RST = 0x04, SYN_ACK = 0x12;
constexpr uint64_t second = 1'000'000'000;

// The client 192.0.2.<a>:<port> talks TLS to 198.51.100.7:443.
struct Conversation {
    uint8_t a = 1;
    uint16_t port = 50000;
    Bytes out(uint8_t flags, size_t total = 40) const { return tcp4(a, port, 7, 443, flags, total); }
    Bytes in(uint8_t flags, size_t total = 40) const { return tcp4Back(a, port, 7, 443, flags, total); }
    PackedFlowKey key() const { return keyOf(out(SYN)); }
};

// Opens the connection and answers with the server's first data packet; returns its id.
uint64_t openAndHold(CoreHarness& h, const Conversation& c) {
    EXPECT_EQ(h.send(c.out(SYN)).verdict, PacketVerdict::allow);
    EXPECT_EQ(h.send(c.in(SYN_ACK), Framing::rawIP, false).verdict, PacketVerdict::allow);
    EXPECT_EQ(h.send(c.out(ACK)).verdict, PacketVerdict::allow);
    EXPECT_EQ(h.send(c.out(PSH_ACK, 300)).verdict, PacketVerdict::allow);
    Sent held = h.send(c.in(PSH_ACK, 1500), Framing::rawIP, false);
    EXPECT_EQ(held.verdict, PacketVerdict::delay);
    return held.taken;
}

Bytes quic(uint8_t first, uint32_t version, uint16_t sport = 50000) {
    return ipv4(V4{.proto = 17}, udp(sport, 443, quicLong(first, version, 40)));
}

}  // namespace

TEST(Holding, TLSConnectionHeldUntilARateVerdictReplaysIt) {
    CoreHarness h;
    h.core->enableHold(1, 1000, std::nullopt);
    const Conversation c;
    const uint64_t first = openAndHold(h, c);
    const uint64_t clientAck = h.send(c.out(ACK)).taken;  // the flow is held now, both ways
    const uint64_t second_ = h.send(c.in(PSH_ACK, 1500), Framing::rawIP, false).taken;
    ASSERT_NE(clientAck, 0u);
    EXPECT_TRUE(h.recorder.released.empty());

    ASSERT_FALSE(h.core->set(c.key(), Verdict::rate(100000, 100000, 0)));
    EXPECT_EQ(h.recorder.released, (std::vector<uint64_t>{first, clientAck, second_}));
    const HoldStats s = h.core->currentStats().hold;
    EXPECT_EQ(s.held, 1u);
    EXPECT_EQ(s.resolved, 1u);
    EXPECT_EQ(s.packetsHeld, 3u);
    EXPECT_EQ(s.flows, 0u);
    EXPECT_EQ(h.send(c.in(PSH_ACK, 1500), Framing::rawIP, false).verdict, PacketVerdict::allow);
}

TEST(Holding, ReplayThroughASlowPacerQueuesTheServerDirection) {
    CoreHarness h;
    h.core->enableHold(1, 1000, std::nullopt);
    const Conversation c;
    openAndHold(h, c);
    for (int i = 0; i < 49; i++) h.send(c.in(PSH_ACK, 1500), Framing::rawIP, false);
    // Written client->server: the server's packets are the reverse direction at 100 kbit/s.
    ASSERT_FALSE(h.core->set(c.key(), Verdict::rate(0, 100, 0)));
    EXPECT_EQ(h.recorder.released.size(), 43u);
    EXPECT_EQ(h.core->heldCounts(c.key()), std::make_pair(int64_t{0}, int64_t{7}));
    EXPECT_EQ(h.core->currentStats().packetsDelayed, 7u);
    h.scheduler->advance(2 * second);
    EXPECT_EQ(h.recorder.released.size(), 50u);
}

TEST(Holding, DropVerdictDiscardsHeldPacketsAndCountsThem) {
    CoreHarness h;
    h.core->enableHold(1, 1000, std::nullopt);
    const Conversation c;
    openAndHold(h, c);
    h.send(c.in(PSH_ACK, 1500), Framing::rawIP, false);
    ASSERT_FALSE(h.core->set(c.key(), Verdict::drop()));
    EXPECT_EQ(h.recorder.discarded.size(), 2u);
    EXPECT_TRUE(h.recorder.released.empty());
    EXPECT_EQ(h.core->currentStats().packetsDropped, 2u);
}

TEST(Holding, TimeoutLetsPacketsThroughAndRemembersTheLastEightKeys) {
    CoreHarness h;
    h.core->enableHold(1, 1000, std::nullopt);
    std::vector<PackedFlowKey> keys;
    for (uint8_t i = 1; i <= 9; i++) {
        Conversation c{.a = i, .port = static_cast<uint16_t>(50000 + i)};
        const uint64_t id = openAndHold(h, c);
        keys.push_back(c.key().canonical().first);
        h.scheduler->advance(second - 1);
        EXPECT_EQ(h.recorder.released.size(), i - 1u);
        h.scheduler->advance(1);
        ASSERT_EQ(h.recorder.released.size(), i);
        EXPECT_EQ(h.recorder.released.back(), id);
    }
    const HoldStats s = h.core->currentStats().hold;
    EXPECT_EQ(s.timeouts, 9u);
    EXPECT_EQ(s.recentTimeouts, std::vector<PackedFlowKey>(keys.begin() + 1, keys.end()));
    EXPECT_EQ(s.flows, 0u);  // timed-out TCP flows are removed
    EXPECT_EQ(s.recentTimeouts.front().description(), "v4 proto 6 192.0.2.2:50002 -> 198.51.100.7:443");
}

TEST(Holding, WhatStartsTracking) {
    CoreHarness h;
    // Nothing is tracked before holding is on.
    EXPECT_EQ(h.send(tcp4(1, 1000, 7, 443, SYN)).verdict, PacketVerdict::allow);
    h.core->enableHold(1, 1000, std::nullopt);
    struct Case {
        const char* what;
        Bytes packet;
        bool outbound;
        bool tracked;
    };
    const Case cases[] = {
        {"inbound syn", tcp4(1, 1001, 7, 443, SYN), false, false},
        {"syn-ack", tcp4(1, 1002, 7, 443, SYN_ACK), true, false},
        {"outbound syn", tcp4(1, 1003, 7, 443, SYN), true, true},
        {"quic v1 initial", quic(0xC3, 1, 1004), true, true},
        {"quic v2 initial", quic(0xD3, 0x6B3343CF, 1005), true, true},
        {"quic v1 handshake", quic(0xE3, 1, 1006), true, false},
        {"version negotiation", quic(0xC0, 0, 1007), true, false},
        {"short header", ipv4(V4{.proto = 17}, udp(1008, 443, Bytes{0x41, 1, 2, 3, 4, 5})), true, false},
        {"udp to 53", ipv4(V4{.proto = 17}, udp(1009, 53, quicLong(0xC3, 1, 40))), true, false},
    };
    size_t flows = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(h.send(c.packet, Framing::rawIP, c.outbound).verdict, PacketVerdict::allow) << c.what;
        flows += c.tracked;
        EXPECT_EQ(h.core->currentStats().hold.flows, flows) << c.what;
    }
}

TEST(Holding, QUICHeldOnTheServersFirstPacketAndDecidedAfterTimeout) {
    CoreHarness h;
    h.core->enableHold(1, 200, std::nullopt);
    EXPECT_EQ(h.send(quic(0xC3, 1)).verdict, PacketVerdict::allow);
    EXPECT_EQ(h.send(quic(0xC3, 1)).verdict, PacketVerdict::allow);  // the opener again
    const Bytes answer = ipv4(V4{.src = {198, 51, 100, 7}, .dst = {192, 0, 2, 1}, .proto = 17},
                              udp(443, 50000, quicLong(0xE3, 1, 40)));
    EXPECT_EQ(h.send(answer, Framing::rawIP, false).verdict, PacketVerdict::delay);
    h.scheduler->advance(200'000'000);
    EXPECT_EQ(h.recorder.released.size(), 1u);
    // Decided: stays and passes everything until idle.
    EXPECT_EQ(h.send(answer, Framing::rawIP, false).verdict, PacketVerdict::allow);
    EXPECT_EQ(h.core->currentStats().hold.flows, 1u);
    h.scheduler->advance(40 * second);
    EXPECT_EQ(h.core->currentStats().hold.flows, 0u);
}

TEST(Holding, ResetForgetsAnOpenFlow) {
    CoreHarness h;
    h.core->enableHold(1, 1000, std::nullopt);
    for (bool fromServer : {false, true}) {
        const Conversation c{.port = static_cast<uint16_t>(fromServer ? 50001 : 50002)};
        h.send(c.out(SYN));
        ASSERT_EQ(h.core->currentStats().hold.flows, 1u);
        const Bytes rst = fromServer ? c.in(RST | ACK) : c.out(RST);
        EXPECT_EQ(h.send(rst, Framing::rawIP, !fromServer).verdict, PacketVerdict::allow);
        EXPECT_EQ(h.core->currentStats().hold.flows, 0u);
    }
}

TEST(Holding, TableAndFlowLimits) {
    CoreHarness h;
    h.core->enableHold(1, 1000, std::nullopt);
    for (uint32_t i = 0; i < HoldTable::maxFlows; i++) {
        V4 v;
        v.src[2] = static_cast<uint8_t>(i >> 8);
        v.src[3] = static_cast<uint8_t>(i);
        ASSERT_EQ(h.send(ipv4(v, tcp(40000, 443, SYN))).verdict, PacketVerdict::allow);
    }
    EXPECT_EQ(h.send(tcp4(200, 60000, 7, 443, SYN)).verdict, PacketVerdict::allow);
    HoldStats s = h.core->currentStats().hold;
    EXPECT_EQ(s.flows, 16384u);
    EXPECT_EQ(s.untracked, 1u);
    h.core->clearAll();
    EXPECT_EQ(h.core->currentStats().hold.flows, 0u);

    // 4096 small packets fit; the 4097th is dropped.
    const Conversation small{.a = 3};
    openAndHold(h, small);
    for (int i = 1; i < 4096; i++) ASSERT_EQ(h.send(small.in(ACK), Framing::rawIP, false).verdict, PacketVerdict::delay);
    EXPECT_EQ(h.send(small.in(ACK), Framing::rawIP, false).verdict, PacketVerdict::drop);
    // 4 MiB: the 2797th 1500-byte packet would pass 4194304 bytes.
    const Conversation big{.a = 4};
    openAndHold(h, big);
    for (int i = 1; i < 2796; i++) ASSERT_EQ(h.send(big.in(ACK, 1500), Framing::rawIP, false).verdict, PacketVerdict::delay);
    EXPECT_EQ(h.send(big.in(ACK, 1500), Framing::rawIP, false).verdict, PacketVerdict::drop);
    s = h.core->currentStats().hold;
    EXPECT_EQ(s.packetsDropped, 2u);
    EXPECT_EQ(h.core->currentStats().packetsDropped, 2u);
    EXPECT_EQ(s.packetsHeld, 4096u + 2796u);
}

TEST(Holding, ReleaseHoldAndClientsEnding) {
    CoreHarness h;
    h.core->enableHold(1, 5000, std::nullopt);
    h.core->enableHold(2, 5000, std::nullopt);
    EXPECT_FALSE(h.core->releaseHold(keyOf(tcp4(9, 9, 9, 9, SYN))));
    const Conversation one{.a = 1}, two{.a = 2};
    const uint64_t first = openAndHold(h, one);
    EXPECT_TRUE(h.core->releaseHold(one.key().reversed()));
    EXPECT_EQ(h.recorder.released, (std::vector<uint64_t>{first}));
    EXPECT_EQ(h.core->currentStats().hold.released, 1u);

    const uint64_t second_ = openAndHold(h, two);
    h.core->holdClientEnded(1);
    h.core->holdClientEnded(7);  // never a hold client
    EXPECT_EQ(h.recorder.released.size(), 1u);
    EXPECT_EQ(h.core->currentStats().holdEnabled, 1u);
    h.core->holdClientEnded(2);
    EXPECT_EQ(h.recorder.released, (std::vector<uint64_t>{first, second_}));
    EXPECT_EQ(h.core->currentStats().holdEnabled, 0u);
    EXPECT_EQ(h.send(tcp4(5, 5, 7, 443, SYN)).verdict, PacketVerdict::allow);
    EXPECT_EQ(h.core->currentStats().hold.flows, 0u);
    // The old timer arming does nothing now.
    h.scheduler->advance(10 * second);
    EXPECT_EQ(h.recorder.released.size(), 2u);
}

TEST(Holding, NamedInterfaceIsLookedUpAgainEveryFiveSeconds) {
    CoreHarness h;
    h.core->enableHold(1, 1000, std::string("en5"));
    EXPECT_EQ(h.send(tcp4(1, 1000, 7, 443, SYN), Framing::rawIP, true, 5).verdict, PacketVerdict::allow);
    EXPECT_EQ(h.core->currentStats().hold.flows, 0u);
    h.interfaces["en5"] = 5;
    h.scheduler->advance(5 * second - 1);
    h.send(tcp4(1, 1001, 7, 443, SYN), Framing::rawIP, true, 5);
    EXPECT_EQ(h.core->currentStats().hold.flows, 0u);
    h.scheduler->advance(1);
    h.send(tcp4(1, 1002, 7, 443, SYN), Framing::rawIP, true, 5);
    h.send(tcp4(1, 1003, 7, 443, SYN), Framing::rawIP, true, 6);  // another interface
    EXPECT_EQ(h.core->currentStats().hold.flows, 1u);
}

TEST(Holding, SurvivesAStopAndStartWhileTheInterfaceIsMissing) {
    CoreHarness h;
    h.core->enableHold(1, 1000, std::string("en5"));
    h.scheduler->advance(5 * second);
    h.core->detach();
    h.core->attach(h.recorder.releaser());
    h.interfaces["en5"] = 5;
    h.scheduler->advance(5 * second);
    h.send(tcp4(1, 1000, 7, 443, SYN), Framing::rawIP, true, 5);
    EXPECT_EQ(h.core->currentStats().hold.flows, 1u);
    EXPECT_EQ(h.core->currentStats().holdEnabled, 1u);
}

TEST(Holding, DetachDiscardsHeldPackets) {
    CoreHarness h;
    h.core->enableHold(1, 1000, std::nullopt);
    openAndHold(h, Conversation{});
    EXPECT_EQ(h.core->detach(), 1u);
    EXPECT_EQ(h.recorder.discarded.size(), 1u);
    EXPECT_EQ(h.core->currentStats().hold.flows, 0u);
    h.scheduler->advance(10 * second);
    EXPECT_TRUE(h.recorder.released.empty());
}

TEST(Holding, ClearReleasesTheKeysHeldFlow) {
    CoreHarness h;
    h.core->enableHold(1, 1000, std::nullopt);
    const Conversation c;
    const uint64_t id = openAndHold(h, c);
    h.core->clear(c.key());
    EXPECT_EQ(h.recorder.released, (std::vector<uint64_t>{id}));
    EXPECT_EQ(h.core->currentStats().clears, 1u);
    EXPECT_EQ(h.core->currentStats().hold.released, 1u);
}
