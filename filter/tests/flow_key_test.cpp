#include <gtest/gtest.h>

#include <unordered_set>

#include "filter/core/flow_key.h"

using nv::filter::FlowKey;
using nv::filter::PackedAddress;
using nv::filter::PackedFlowKey;

namespace {

PackedFlowKey key(uint64_t aHi, uint64_t aLo, uint16_t aPort, uint64_t bHi, uint64_t bLo, uint16_t bPort) {
    PackedFlowKey k;
    k.version = 6;
    k.proto = 6;
    k.aHi = aHi;
    k.aLo = aLo;
    k.aPort = aPort;
    k.bHi = bHi;
    k.bLo = bLo;
    k.bPort = bPort;
    return k;
}

}  // namespace

TEST(PackedAddress, PacksAndPrintsBothVersions) {
    EXPECT_EQ(PackedAddress::fromString("192.0.2.1", 4), PackedAddress(0, 0xC0000201));
    EXPECT_EQ(PackedAddress::fromString("::1", 6), PackedAddress(0, 1));
    EXPECT_EQ(PackedAddress::fromString("::ffff:192.0.2.1", 6), PackedAddress(0, 0x0000FFFFC0000201));
    EXPECT_EQ(PackedAddress::fromString("2001:db8::8000:0:0:1", 6),
              PackedAddress(0x20010DB800000000, 0x8000000000000001));
    for (auto [text, version] : std::initializer_list<std::pair<const char*, int>>{
             {"::1", 4}, {"192.0.2.1", 6}, {"192.0.2", 4}, {"192.0.2.1", 5}, {"", 4}, {"1.2.3.4 ", 4}})
        EXPECT_FALSE(PackedAddress::fromString(text, version)) << text << " v" << version;

    EXPECT_EQ(PackedAddress(0, 0xC0000201).string(4), "192.0.2.1");
    EXPECT_EQ(PackedAddress(0xFFFF, 0xDEAD0000C0000201).string(4), "192.0.2.1");  // only the low 32 bits
    EXPECT_EQ(PackedAddress(0x20010DB800000000, 1).string(6), "2001:db8::1");
    EXPECT_EQ(PackedAddress(0, 1).string(6), "::1");
}

TEST(FlowKey, PackedRefusesEveryOutOfRangeOrMismatchedField) {
    const FlowKey good{4, 6, "192.0.2.1", 51000, "198.51.100.7", 443, std::nullopt};
    auto p = good.packed();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->icmpType, 0xFFFF);
    EXPECT_EQ(p->aLo, 0xC0000201u);
    EXPECT_EQ(p->aPort, 51000);
    EXPECT_EQ(p->bPort, 443);
    EXPECT_EQ(p->description(), "v4 proto 6 192.0.2.1:51000 -> 198.51.100.7:443");

    struct Case {
        const char* what;
        FlowKey key;
    };
    const Case refused[] = {
        {"v5", {5, 6, "192.0.2.1", 1, "192.0.2.2", 2, {}}},
        {"proto 256", {4, 256, "192.0.2.1", 1, "192.0.2.2", 2, {}}},
        {"proto -1", {4, -1, "192.0.2.1", 1, "192.0.2.2", 2, {}}},
        {"sport 65536", {4, 6, "192.0.2.1", 65536, "192.0.2.2", 2, {}}},
        {"sport -1", {4, 6, "192.0.2.1", -1, "192.0.2.2", 2, {}}},
        {"dport 65536", {4, 6, "192.0.2.1", 1, "192.0.2.2", 65536, {}}},
        {"v4 with ::1", {4, 6, "::1", 1, "192.0.2.2", 2, {}}},
        {"v6 with v4 text", {6, 6, "192.0.2.1", 1, "::2", 2, {}}},
        {"bad dst", {4, 6, "192.0.2.1", 1, "x", 2, {}}},
        {"icmp type on tcp", {4, 6, "192.0.2.1", 0, "192.0.2.2", 0, 8}},
        {"icmp type 256", {4, 1, "192.0.2.1", 0, "192.0.2.2", 0, 256}},
        {"icmp type -1", {4, 1, "192.0.2.1", 0, "192.0.2.2", 0, -1}},
        {"icmp type on v6 proto 1", {6, 1, "::1", 0, "::2", 0, 1}},
    };
    for (const Case& c : refused) EXPECT_FALSE(c.key.packed()) << c.what;

    auto icmp = FlowKey{4, 1, "192.0.2.1", 0, "192.0.2.2", 0, 255}.packed();
    ASSERT_TRUE(icmp);
    EXPECT_EQ(icmp->icmpType, 255);
    EXPECT_EQ(icmp->description(), "v4 proto 1 192.0.2.1:0 -> 192.0.2.2:0 icmp_type 255");
    auto icmp6 = FlowKey{6, 58, "2001:db8::1", 0, "2001:db8::2", 0, 128}.packed();
    ASSERT_TRUE(icmp6);
    EXPECT_EQ(icmp6->description(), "v6 proto 58 2001:db8::1:0 -> 2001:db8::2:0 icmp_type 128");
}

TEST(FlowKey, EqualityAndHashSeeAbsentIcmpTypeAsDifferent) {
    const FlowKey none{4, 1, "192.0.2.1", 0, "192.0.2.2", 0, std::nullopt};
    const FlowKey zero{4, 1, "192.0.2.1", 0, "192.0.2.2", 0, 0};
    EXPECT_NE(none, zero);
    std::unordered_set<FlowKey> set{none, zero, none};
    EXPECT_EQ(set.size(), 2u);
}

TEST(PackedFlowKey, CanonicalOrdersUnsignedAndIsStable) {
    // The larger A address moves behind B.
    const PackedFlowKey k = key(0, 9, 1, 0, 5, 2);
    auto [c, swapped] = k.canonical();
    EXPECT_TRUE(swapped);
    EXPECT_EQ(c, k.reversed());
    auto [again, swappedAgain] = c.canonical();
    EXPECT_FALSE(swappedAgain);
    EXPECT_EQ(again, c);

    // Unsigned on the high half: 0x80.. sorts after 0x7F..
    EXPECT_TRUE(key(0x8000000000000000, 0, 1, 0x7FFFFFFFFFFFFFFF, 0, 1).canonical().second);
    EXPECT_FALSE(key(0x7FFFFFFFFFFFFFFF, 0, 1, 0x8000000000000000, 0, 1).canonical().second);
    // Same address: smaller port first; complete tie stays put.
    EXPECT_TRUE(key(0, 1, 443, 0, 1, 80).canonical().second);
    EXPECT_FALSE(key(0, 1, 80, 0, 1, 443).canonical().second);
    const PackedFlowKey tie = key(0, 1, 80, 0, 1, 80);
    EXPECT_FALSE(tie.canonical().second);
    EXPECT_EQ(tie.canonical().first, tie);

    EXPECT_EQ(k.reversed().reversed(), k);
    EXPECT_EQ(k.reversed().version, k.version);
}

TEST(PackedFlowKey, PremixedWordFollowsTheFixedMix) {
    PackedFlowKey k = key(1, 2, 3, 4, 5, 6);
    uint64_t m = (1 * 0x9E3779B97F4A7C15ULL) ^ 2 ^ 5;
    m *= 0xBF58476D1CE4E5B9ULL;
    m ^= 4;
    m *= 0x94D049BB133111EBULL;
    const uint64_t s = (uint64_t{3} << 48) | (uint64_t{6} << 32) | (uint64_t{0xFFFF} << 16) | (6 << 8) | 6;
    EXPECT_EQ(k.premixed(), m ^ s);

    PackedFlowKey typed = k;
    typed.icmpType = 8;
    EXPECT_NE(typed, k);
    EXPECT_NE(typed.premixed(), k.premixed());
    EXPECT_NE(k.premixed(), k.reversed().premixed());  // not symmetric: tables hash canonical keys
}
