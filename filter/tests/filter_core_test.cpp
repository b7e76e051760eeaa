#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "core_harness.h"

using namespace nv::filter;
using namespace nv::filter::test;

namespace {

constexpr uint8_t SYN = 0x02, ACK = 0x10, PSH_ACK = 0x18, RST = 0x04, SYN_ACK = 0x12;

std::shared_ptr<const NetRuleSet> rules(const std::string& text) {
    auto r = NetRulesParser::parse(nlohmann::json::parse(text));
    return std::get<std::shared_ptr<const NetRuleSet>>(r);
}

const char* blockPort443 =
    R"({"generation":1,"rules":[{"name":"b","starts_at":0,"expires_at":0,
        "when":{"field":"dst_port","op":"eq","values":[443]}}]})";

}  // namespace

TEST(FilterCore, FastPathTakesNoLockAndTouchesOnlyTwoCounters) {
    // enableHold looks the interface up under the core's lock, and before it turns holding
    // on: a look-up that blocks keeps the lock held while packets keep coming.
    auto scheduler = std::make_shared<ManualScheduler>();
    auto* s = scheduler.get();
    std::promise<void> inside, leave;
    auto left = leave.get_future().share();
    auto core = FilterCore::create([s] { return s->now; }, scheduler, [&](const std::string&) {
        inside.set_value();
        left.wait();
        return 1u;
    });
    auto enabling = std::async(std::launch::async, [&] { core->enableHold(1, 1000, std::string("en0")); });
    inside.get_future().wait();
    const Bytes packet = tcp4(1, 50000, 7, 443, SYN);
    auto never = [] { return Packet(); };
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(core->handlePacket(packet.data(), packet.size(), Framing::rawIP, true, 1, false, never),
                  PacketVerdict::allow);
    leave.set_value();
    enabling.wait();
    EXPECT_EQ(core->framingDiagnostics().rawIP, 100u);

    // Only packetsSeen and one framing counter move.
    CoreHarness h;
    const EnforcerStats before = h.core->currentStats();
    for (int i = 0; i < 3; i++) EXPECT_EQ(h.send(ethernet(0x0800, packet), Framing::ethernet).verdict, PacketVerdict::allow);
    EnforcerStats after = h.core->currentStats();
    EXPECT_EQ(after.packetsSeen, before.packetsSeen + 3);
    after.packetsSeen = before.packetsSeen;
    EXPECT_EQ(after, before);
    EXPECT_EQ(h.core->framingDiagnostics(), (FramingDiagnostics{0, 3, 0, 0, 0, 0, 0}));
}

TEST(FilterCore, UnreadablePacketsPassAndAreCounted) {
    CoreHarness h;
    ASSERT_FALSE(h.core->set(keyOf(tcp4(1, 1, 7, 2, 0)), Verdict::drop()));
    EXPECT_EQ(h.send(Bytes(20, 0xFF), Framing::ethernet).verdict, PacketVerdict::allow);
    EXPECT_EQ(h.send(Bytes(10, 0x45), Framing::rawIP).verdict, PacketVerdict::allow);
    EXPECT_EQ(h.send(afHeader(7, tcp4(1, 1, 7, 2, 0)), Framing::afHeader).verdict, PacketVerdict::allow);
    uint64_t unused = 0;
    const Bytes p = tcp4(1, 1, 7, 2, 0);
    auto hold = [&] { unused++; return Packet(); };
    EXPECT_EQ(h.core->handlePacket(p.data(), p.size(), std::nullopt, true, 1, false, hold), PacketVerdict::allow);
    const Bytes ns = ipv6(V6{.next = 58}, icmp(135));
    EXPECT_EQ(h.send(ns).verdict, PacketVerdict::allow);
    const EnforcerStats s = h.core->currentStats();
    EXPECT_EQ(s.unparsedEthernet, 1u);
    EXPECT_EQ(s.unparsedRawIP, 1u);
    EXPECT_EQ(s.unparsedAFHeader, 1u);
    EXPECT_EQ(s.unresolvedFraming, 1u);
    EXPECT_EQ(s.ndpExempt, 1u);
    EXPECT_EQ(s.packetsSeen, 5u);
    EXPECT_EQ(s.packetsDropped, 0u);
    EXPECT_EQ(h.core->framingDiagnostics().unparsed(), 3u);
    EXPECT_EQ(unused, 0u);
}

TEST(FilterCore, VerdictGovernsBothDirectionsAndWrittenDirectionIsForward) {
    CoreHarness h;
    const Bytes aToB = tcp4(1, 50000, 7, 443, ACK, 1500);
    const Bytes bToA = tcp4Back(1, 50000, 7, 443, ACK, 1500);
    // Written B->A: B->A is forward and paced at 100 kbit/s; A->B has no limit.
    ASSERT_FALSE(h.core->set(keyOf(bToA), Verdict::rate(100, 0, 0)));
    EXPECT_EQ(h.core->verdict(keyOf(aToB)), Verdict::rate(100, 0, 0));
    for (int i = 0; i < 43; i++) ASSERT_EQ(h.send(bToA).verdict, PacketVerdict::allow) << i;
    EXPECT_EQ(h.send(bToA).verdict, PacketVerdict::delay);
    for (int i = 0; i < 50; i++) ASSERT_EQ(h.send(aToB).verdict, PacketVerdict::allow);
    EXPECT_EQ(h.core->heldCounts(keyOf(aToB)), std::make_pair(int64_t{1}, int64_t{0}));

    // Written again A->B: now A->B is forward. Private bucket retuned in place, queue kept.
    ASSERT_FALSE(h.core->set(keyOf(aToB), Verdict::rate(100, 0, 0)));
    EXPECT_EQ(h.core->heldCounts(keyOf(aToB)).first, 1);
    for (int i = 0; i < 50; i++) ASSERT_EQ(h.send(bToA).verdict, PacketVerdict::allow);
    EXPECT_EQ(h.send(aToB).verdict, PacketVerdict::delay);  // behind the queued one
}

TEST(FilterCore, ICMPLooksUpExactTypeThenAnyType) {
    CoreHarness h;
    V4 v{.proto = 1};
    const Bytes echo = ipv4(v, icmp(8));
    const Bytes reply = ipv4(v, icmp(0));
    PackedFlowKey anyType = keyOf(echo);
    anyType.icmpType = PackedFlowKey::anyICMPType;
    ASSERT_FALSE(h.core->set(keyOf(echo), Verdict::drop()));
    EXPECT_EQ(h.send(echo).verdict, PacketVerdict::drop);
    EXPECT_EQ(h.send(reply).verdict, PacketVerdict::allow);
    ASSERT_FALSE(h.core->set(anyType, Verdict::drop()));
    EXPECT_EQ(h.send(reply).verdict, PacketVerdict::drop);
    h.core->clear(keyOf(echo));
    EXPECT_EQ(h.send(echo).verdict, PacketVerdict::drop);  // by the any-type entry now
    EXPECT_EQ(h.core->currentStats().packetsDropped, 3u);
}

TEST(FilterCore, UnlimitedRateVerdictPassesEverything) {
    CoreHarness h;
    const Bytes p = tcp4(1, 1, 7, 2, ACK, 1500);
    ASSERT_FALSE(h.core->set(keyOf(p), Verdict::rate(0, 0, 0)));
    EXPECT_EQ(h.core->verdict(keyOf(p)), Verdict::rate(0, 0, 0));
    for (int i = 0; i < 200; i++) ASSERT_EQ(h.send(p).verdict, PacketVerdict::allow);
}

TEST(Pacer, Arithmetic) {
    Pacer fast(800, 0);
    EXPECT_EQ(fast.bytesPerSecond, 100000);
    EXPECT_EQ(fast.depth, 100000);
    EXPECT_EQ(fast.queueCap, 200000);
    Pacer slow(100, 0);
    EXPECT_EQ(slow.bytesPerSecond, 12500);
    EXPECT_EQ(slow.depth, 65536);
    EXPECT_EQ(slow.queueCap, 65536);
    EXPECT_EQ(slow.tokens, 65536);
    EXPECT_EQ(slow.waitForHeadNanoseconds(), 0u);
    slow.tokens = 400;
    slow.enqueue(HeldPacket{Packet(), 1000, 1});
    EXPECT_EQ(slow.waitForHeadNanoseconds(), 48000000u);
    slow.tokens = 1036;
    slow.enqueue(HeldPacket{Packet(), 1500, 1});
    EXPECT_EQ(slow.waitForHeadNanoseconds(), 0u);  // the head is still the 1000-byte packet
    Pacer huge(4294967295u, 0);
    EXPECT_EQ(huge.queueCap, static_cast<int64_t>(2.0 * 4294967295.0 * 125));

    // The ring grows from 16 by doubling and keeps order through wrap-around.
    Pacer ring(1, 0);
    std::vector<Packet> out;
    for (int i = 0; i < 10; i++) ring.enqueue(HeldPacket{Packet(), 1, static_cast<uint32_t>(i)});
    ring.tokens = 5;
    ring.popAffordable(out);
    EXPECT_EQ(out.size(), 5u);
    for (int i = 10; i < 40; i++) ring.enqueue(HeldPacket{Packet(), 1, static_cast<uint32_t>(i % 2)});
    EXPECT_EQ(ring.slots.size(), 64u);
    EXPECT_EQ(ring.queuedCount, 35);
    out.clear();
    ring.take(1, out);
    EXPECT_EQ(ring.queuedCount, 35 - static_cast<int64_t>(out.size()));
    EXPECT_EQ(ring.queuedBytes, ring.queuedCount);
    for (int64_t i = 0; i < ring.queuedCount; i++) EXPECT_NE(ring.slots[i]->owner, 1u);
}

TEST(FilterCore, PacerReleasesOnTimeAndInOrder) {
    CoreHarness h;
    const Bytes p = tcp4(1, 50000, 7, 443, ACK, 1500);
    ASSERT_FALSE(h.core->set(keyOf(p), Verdict::rate(100, 0, 0)));
    for (int i = 0; i < 43; i++) ASSERT_EQ(h.send(p).verdict, PacketVerdict::allow);
    std::vector<uint64_t> queued;
    for (int i = 0; i < 5; i++) {
        Sent s = h.send(p);
        ASSERT_EQ(s.verdict, PacketVerdict::delay);
        queued.push_back(s.taken);
    }
    // One wakeup requested, for 464 missing bytes at 12500 B/s.
    EXPECT_EQ(h.scheduler->log, (std::vector<std::string>{"arm 37120000"}));
    EXPECT_EQ(h.core->currentStats().packetsDelayed, 5u);

    const uint64_t start = h.now();
    h.scheduler->runUntil(start + 37120000 - 1);
    EXPECT_TRUE(h.recorder.released.empty());
    h.scheduler->runUntil(start + 37120000);
    EXPECT_EQ(h.recorder.released, (std::vector<uint64_t>{queued[0]}));
    // Then one 1500-byte packet every 120 ms.
    h.scheduler->runUntil(start + 37120000 + 120000000 - 1);
    EXPECT_EQ(h.recorder.released.size(), 1u);
    h.scheduler->runUntil(start + 37120000 + 4 * 120000000);
    EXPECT_EQ(h.recorder.released, queued);
    EXPECT_FALSE(h.scheduler->nextDue());
}

TEST(FilterCore, FullQueueDropsTheNewPacketAndCountsItTwice) {
    CoreHarness h;
    const Bytes k1000 = tcp4(1, 50000, 7, 443, ACK, 1000);
    ASSERT_FALSE(h.core->set(keyOf(k1000), Verdict::rate(100, 0, 0)));
    for (int i = 0; i < 65; i++) ASSERT_EQ(h.send(k1000).verdict, PacketVerdict::allow);
    for (int i = 0; i < 65; i++) ASSERT_EQ(h.send(k1000).verdict, PacketVerdict::delay);  // 65000 queued
    EXPECT_EQ(h.send(tcp4(1, 50000, 7, 443, ACK, 1500)).verdict, PacketVerdict::drop);
    EXPECT_EQ(h.send(tcp4(1, 50000, 7, 443, ACK, 536)).verdict, PacketVerdict::delay);  // exactly at the cap
    const EnforcerStats s = h.core->currentStats();
    EXPECT_EQ(s.packetsDropped, 1u);
    EXPECT_EQ(s.packetsQueueDropped, 1u);
    EXPECT_EQ(s.packetsDelayed, 66u);
}

TEST(FilterCore, SharedBucketEntriesKeepTheirOwnPackets) {
    CoreHarness h;
    const Bytes one = tcp4(1, 50001, 7, 443, ACK, 1500);
    const Bytes two = tcp4(2, 50002, 7, 443, ACK, 1500);
    ASSERT_FALSE(h.core->set(keyOf(one), Verdict::rate(100, 0, 7)));
    ASSERT_FALSE(h.core->set(keyOf(two), Verdict::rate(100, 0, 7)));
    EXPECT_EQ(h.core->currentStats().buckets, 1u);
    for (int i = 0; i < 43; i++) ASSERT_EQ(h.send(i % 2 ? one : two).verdict, PacketVerdict::allow);
    std::vector<uint64_t> ones, twos;
    for (int i = 0; i < 6; i++) {
        Sent s = h.send(i % 2 ? one : two);
        ASSERT_EQ(s.verdict, PacketVerdict::delay);
        (i % 2 ? ones : twos).push_back(s.taken);
    }
    EXPECT_EQ(h.core->heldCounts(keyOf(one)), std::make_pair(int64_t{6}, int64_t{0}));

    h.core->clear(keyOf(one));
    EXPECT_EQ(h.recorder.released, ones);
    EXPECT_EQ(h.core->heldCounts(keyOf(two)).first, 3);
    EXPECT_EQ(h.send(one).verdict, PacketVerdict::allow);
    h.scheduler->advance(1'000'000'000);
    std::vector<uint64_t> all = ones;
    all.insert(all.end(), twos.begin(), twos.end());
    EXPECT_EQ(h.recorder.released, all);

    h.core->clear(keyOf(two));
    EXPECT_EQ(h.core->currentStats().buckets, 0u);
    EXPECT_EQ(h.core->currentStats().entries, 0u);
}

TEST(FilterCore, SharedBucketRetunes) {
    CoreHarness h;
    const Bytes p = tcp4(1, 50001, 7, 443, ACK, 1500);
    const Bytes q = tcp4(2, 50002, 7, 443, ACK, 1500);
    ASSERT_FALSE(h.core->set(keyOf(p), Verdict::rate(100, 100, 9)));
    for (int i = 0; i < 43; i++) h.send(p);
    std::vector<uint64_t> queued;
    for (int i = 0; i < 3; i++) queued.push_back(h.send(p).taken);
    // The same rates again: no retune.
    ASSERT_FALSE(h.core->set(keyOf(q), Verdict::rate(100, 100, 9)));
    EXPECT_EQ(h.core->currentStats().bucketRetunes, 0u);
    // Forward to unlimited: every queued forward packet goes at once; one retune.
    ASSERT_FALSE(h.core->set(keyOf(q), Verdict::rate(0, 100, 9)));
    EXPECT_EQ(h.recorder.released, queued);
    EXPECT_EQ(h.core->currentStats().bucketRetunes, 1u);
    for (int i = 0; i < 100; i++) ASSERT_EQ(h.send(p).verdict, PacketVerdict::allow);
    // The cancelled pacer's wakeup does nothing.
    h.scheduler->advance(10'000'000'000);
    EXPECT_EQ(h.recorder.released.size(), 3u);
}

TEST(FilterCore, PrivateBucketResetRearmsAndKeepsQueue) {
    CoreHarness h;
    const Bytes p = tcp4(1, 50001, 7, 443, ACK, 1500);
    ASSERT_FALSE(h.core->set(keyOf(p), Verdict::rate(100, 0, 0)));
    for (int i = 0; i < 45; i++) h.send(p);
    ASSERT_EQ(h.scheduler->log.size(), 1u);
    ASSERT_FALSE(h.core->set(keyOf(p), Verdict::rate(100, 0, 0)));
    EXPECT_EQ(h.scheduler->log.size(), 2u);
    EXPECT_EQ(h.scheduler->log.back(), "arm 37120000");
    EXPECT_EQ(h.core->heldCounts(keyOf(p)).first, 2);
    EXPECT_EQ(h.core->currentStats().bucketRetunes, 0u);
}

TEST(FilterCore, DropVerdictDiscardsQueuedPacketsOutsideTheLock) {
    CoreHarness h;
    const Bytes p = tcp4(1, 50001, 7, 443, ACK, 1500);
    ASSERT_FALSE(h.core->set(keyOf(p), Verdict::rate(100, 0, 0)));
    for (int i = 0; i < 46; i++) h.send(p);
    ASSERT_EQ(h.core->heldCounts(keyOf(p)).first, 3);
    ASSERT_FALSE(h.core->set(keyOf(p), Verdict::drop()));
    EXPECT_EQ(h.recorder.discarded.size(), 3u);
    EXPECT_TRUE(h.recorder.released.empty());
    EXPECT_EQ(h.send(p).verdict, PacketVerdict::drop);
    EXPECT_EQ(h.core->currentStats().packetsDropped, 1u);
    h.scheduler->advance(10'000'000'000);
    EXPECT_TRUE(h.recorder.released.empty());
}

TEST(FilterCore, ClearReleasesQueuedPacketsAtOnce) {
    CoreHarness h;
    const Bytes p = tcp4(1, 50001, 7, 443, ACK, 1500);
    ASSERT_FALSE(h.core->set(keyOf(p), Verdict::rate(100, 0, 0)));
    for (int i = 0; i < 46; i++) h.send(p);
    h.core->clear(keyOf(p));
    h.core->clear(keyOf(p));  // absent: still counted
    EXPECT_EQ(h.recorder.released.size(), 3u);
    EXPECT_EQ(h.send(p).verdict, PacketVerdict::allow);
    const EnforcerStats s = h.core->currentStats();
    EXPECT_EQ(s.clears, 2u);
    EXPECT_EQ(s.sets, 1u);
    EXPECT_EQ(s.entries, 0u);
}

TEST(FilterCore, TableAndBucketLimits) {
    CoreHarness h;
    PackedFlowKey k = keyOf(tcp4(1, 1, 7, 443, SYN));
    for (uint32_t i = 0; i < FilterCore::maxEntries; i++) {
        k.aPort = static_cast<uint16_t>(i);
        k.aLo = 0xC0000200 + (i >> 16);
        ASSERT_FALSE(h.core->set(k, i < 4096 ? Verdict::rate(1, 1, i + 1) : Verdict::drop())) << i;
    }
    EXPECT_EQ(h.core->currentStats().buckets, 4096u);
    PackedFlowKey extra = k;
    extra.aLo += 5;
    EXPECT_EQ(h.core->set(extra, Verdict::drop()), ControlError::tableFull);
    EXPECT_EQ(h.core->set(k, Verdict::rate(5, 5, 0)), std::nullopt);  // an existing key still updates
    PackedFlowKey first = k;
    first.aPort = 0;
    first.aLo = 0xC0000200;
    EXPECT_EQ(h.core->set(first, Verdict::rate(1, 1, 100000)), ControlError::bucketTableFull);
    EXPECT_EQ(h.core->set(first, Verdict::rate(1, 1, 4096)), std::nullopt);  // an existing bucket
    const EnforcerStats s = h.core->currentStats();
    EXPECT_EQ(s.sets, 65538u);
    EXPECT_EQ(s.entries, 65536u);
    EXPECT_EQ(s.buckets, 4095u);  // bucket 1 lost its only entry to bucket 4096 and was retired

    h.core->clearAll();
    EXPECT_EQ(h.core->currentStats().entries, 0u);
    EXPECT_EQ(h.core->currentStats().buckets, 0u);
}

TEST(FilterCore, NetRulesDropOnlyConnectionOpenings) {
    CoreHarness h;
    h.core->setNetRules(rules(blockPort443));
    EXPECT_EQ(h.core->currentStats().netRules, 1u);
    EXPECT_EQ(h.send(tcp4(1, 50000, 7, 443, SYN)).verdict, PacketVerdict::drop);
    EXPECT_EQ(h.send(tcp4(1, 50000, 7, 443, SYN | 0x01)).verdict, PacketVerdict::drop);
    struct Case {
        const char* what;
        Bytes packet;
        bool loopback;
    };
    V4 toLocal;
    toLocal.dst[0] = 127;
    V6 six;
    six.dst[15] = 1;
    std::memset(six.dst, 0, 15);
    V4 udpHeader{.proto = 17};
    const Case passing[] = {
        {"syn-ack", tcp4(1, 50000, 7, 443, SYN_ACK), false},
        {"rst", tcp4(1, 50000, 7, 443, SYN | RST), false},
        {"loopback interface", tcp4(1, 50000, 7, 443, SYN), true},
        {"to 127.0.0.1", ipv4(toLocal, tcp(50000, 443, SYN)), false},
        {"to ::1", ipv6(six, tcp(50000, 443, SYN)), false},
        {"udp", ipv4(udpHeader, udp(50000, 443, {})), false},
        {"later fragment", ipv4(V4{.fragment = 0x0010}, Bytes(20, 0)), false},
    };
    for (const Case& c : passing)
        EXPECT_EQ(h.send(c.packet, Framing::rawIP, true, 1, c.loopback).verdict, PacketVerdict::allow) << c.what;
    // Flags not read: tested.
    EXPECT_EQ(h.send(ipv4(V4{.totalLength = 30}, tcp(50000, 443, ACK))).verdict, PacketVerdict::drop);
    EXPECT_EQ(h.wallReads, 0);  // not timed: the clock is never read

    // A verdict of its own wins over the rules.
    const Bytes allowed = tcp4(9, 50000, 7, 443, SYN);
    ASSERT_FALSE(h.core->set(keyOf(allowed), Verdict::rate(0, 0, 0)));
    EXPECT_EQ(h.send(allowed).verdict, PacketVerdict::allow);

    EnforcerStats s = h.core->currentStats();
    EXPECT_EQ(s.netRuleDrops, 3u);
    EXPECT_EQ(s.packetsDropped, 3u);
    h.core->clearAll();
    EXPECT_EQ(h.send(tcp4(1, 50000, 7, 443, SYN)).verdict, PacketVerdict::allow);
    EXPECT_EQ(h.core->currentStats().netRules, 0u);
    EXPECT_EQ(h.core->currentNetRules(), nullptr);
}

TEST(FilterCore, TimedRulesReadTheWallClockOnlyWhenTimed) {
    CoreHarness h;
    h.core->setNetRules(rules(R"({"generation":1,"rules":[{"name":"b","starts_at":0,"expires_at":1700000100,
        "when":{"field":"dst_port","op":"eq","values":[443]}}]})"));
    EXPECT_EQ(h.send(tcp4(1, 50000, 7, 443, SYN)).verdict, PacketVerdict::drop);
    EXPECT_EQ(h.wallReads, 1);
    EXPECT_EQ(h.send(tcp4(1, 50000, 7, 443, ACK)).verdict, PacketVerdict::allow);
    EXPECT_EQ(h.wallReads, 1);
    h.wall = 1700000100;
    EXPECT_EQ(h.send(tcp4(1, 50000, 7, 443, SYN)).verdict, PacketVerdict::allow);

    // Only UDP rules: installed and counted, never consulted.
    h.core->setNetRules(rules(R"({"generation":2,"rules":[{"name":"u","starts_at":5,"expires_at":0,
        "when":{"field":"proto","op":"eq","values":[17]}}]})"));
    const int reads = h.wallReads;
    EXPECT_EQ(h.send(tcp4(1, 50000, 7, 443, SYN)).verdict, PacketVerdict::allow);
    EXPECT_EQ(h.wallReads, reads);
    EXPECT_EQ(h.core->currentStats().netRules, 1u);
    // An empty set installs none.
    h.core->setNetRules(rules(R"({"generation":3,"rules":[]})"));
    EXPECT_EQ(h.core->currentNetRules(), nullptr);
    EXPECT_EQ(h.core->currentStats().netRules, 0u);
}

TEST(FilterCore, DetachDiscardsQueuedPacketsAndKeepsVerdicts) {
    CoreHarness h;
    const Bytes p = tcp4(1, 50001, 7, 443, ACK, 1500);
    ASSERT_FALSE(h.core->set(keyOf(p), Verdict::rate(100, 0, 0)));
    for (int i = 0; i < 47; i++) h.send(p);
    EXPECT_EQ(h.core->detach(), 4u);
    EXPECT_EQ(h.recorder.discarded.size(), 4u);
    EXPECT_EQ(h.scheduler->log.back(), "disarm");
    // Without a release callback, packets that would be let through are discarded.
    h.scheduler->advance(10'000'000'000);
    EXPECT_TRUE(h.recorder.released.empty());

    h.core->attach(h.recorder.releaser());
    EXPECT_EQ(h.core->verdict(keyOf(p)), Verdict::rate(100, 0, 0));
    int delayed = 0;
    for (int i = 0; i < 60; i++) delayed += h.send(p).verdict == PacketVerdict::delay;
    EXPECT_GT(delayed, 0);
    h.scheduler->advance(10'000'000'000);
    EXPECT_EQ(h.recorder.released.size(), static_cast<size_t>(delayed));
}

TEST(FilterCore, CountingCalls) {
    CoreHarness h;
    h.core->countInvalidRequest();
    h.core->countInvalidRequest();
    h.core->countPeerRejected();
    const EnforcerStats s = h.core->currentStats();
    EXPECT_EQ(s.requestsInvalid, 2u);
    EXPECT_EQ(s.peerRejected, 1u);
    EXPECT_EQ(s.flowsSeen + s.flowsRecorded + s.flowsSkippedIdle + s.flowsIdentityMissing + s.flowsLost +
                  s.flowsDroppedBusy,
              0u);
}
