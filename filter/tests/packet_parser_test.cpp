#include <gtest/gtest.h>

#include "filter/core/packet_parser.h"
#include "frames.h"

using namespace nv::filter;
using namespace nv::filter::test;

namespace {

std::optional<ParsedPacket> parse(const Bytes& b, Framing f) { return PacketParser::parse(b.data(), b.size(), f); }

Bytes chain(int headers, uint8_t last, const Bytes& transport) {
    Bytes ext;
    for (int i = 0; i < headers; i++) {
        Bytes h = optionsHeader(i + 1 < headers ? 60 : last);
        ext.insert(ext.end(), h.begin(), h.end());
    }
    return concat({ext, transport});
}

}  // namespace

TEST(PacketParser, LinkFramingBoundsAndRefusals) {
    const Bytes ip20 = ipv4(V4{.proto = 99}, {});
    EXPECT_TRUE(parse(ethernet(0x0800, ip20), Framing::ethernet));                 // 34 bytes
    EXPECT_FALSE(PacketParser::parse(ethernet(0x0800, ip20).data(), 33, Framing::ethernet));
    EXPECT_FALSE(parse(ethernet(0x0800, ipv6(V6{}, tcp(1, 2, 2))), Framing::ethernet));  // version 6 behind 0x0800
    EXPECT_FALSE(parse(ethernet(0x0806, ip20), Framing::ethernet));

    const Bytes tagged = vlan(0x0800, ip20);
    ASSERT_EQ(tagged.size(), 38u);
    auto t = parse(tagged, Framing::ethernet);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->framing, Framing::ethernet);
    EXPECT_FALSE(PacketParser::parse(tagged.data(), 37, Framing::ethernet));
    EXPECT_FALSE(parse(vlan(0x0800, ip20, 0x88A8), Framing::ethernet));
    EXPECT_FALSE(parse(vlan(0x8100, concat({{0, 6, 0x08, 0x00}, ip20})), Framing::ethernet));  // a second tag

    EXPECT_TRUE(parse(afHeader(2, ip20), Framing::afHeader));
    EXPECT_TRUE(parse(afHeader(30, ipv6(V6{}, tcp(1, 2, 2))), Framing::afHeader));
    EXPECT_FALSE(parse(afHeader(2, ipv6(V6{}, tcp(1, 2, 2))), Framing::afHeader));
    EXPECT_FALSE(parse(afHeader(10, ipv6(V6{}, tcp(1, 2, 2))), Framing::afHeader));  // Linux's own AF_INET6
    Bytes bigEndianTwo = concat({{0, 0, 0, 2}, ip20});
    EXPECT_FALSE(parse(bigEndianTwo, Framing::afHeader));  // host order on a little-endian machine
    EXPECT_FALSE(PacketParser::parse(afHeader(2, ip20).data(), 23, Framing::afHeader));

    EXPECT_FALSE(PacketParser::parse(ip20.data(), 19, Framing::rawIP));
    Bytes v5 = ip20;
    v5[0] = 0x55;
    EXPECT_FALSE(parse(v5, Framing::rawIP));
}

TEST(PacketParser, IPv4LengthsBoundEveryRead) {
    Bytes ihl4 = ipv4(V4{}, tcp(1, 2, 2));
    ihl4[0] = 0x44;
    EXPECT_FALSE(parse(ihl4, Framing::rawIP));

    // Total length 0: the delivered length stands in.
    auto zero = parse(ipv4(V4{.totalLength = 0}, tcp(1000, 80, 0x18, 10)), Framing::rawIP);
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->ipLength, 50);
    EXPECT_EQ(zero->payloadLength, 10);

    // Claims 1500 but 60 delivered: the claim is kept, reads stop at 60.
    auto claim = parse(ipv4(V4{.totalLength = 1500}, tcp(1000, 80, 0x10, 20)), Framing::rawIP);
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->ipLength, 1500);
    EXPECT_EQ(claim->key.aPort, 1000);
    EXPECT_EQ(claim->payloadLength, 1460);

    // A total length that cuts the TCP header: ports read, flags not.
    auto cut = parse(ipv4(V4{.totalLength = 30}, tcp(1000, 80, 0x02)), Framing::rawIP);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->key.bPort, 80);
    EXPECT_FALSE(cut->tcpFlagsKnown);
    EXPECT_EQ(cut->tcpFlags, 0);
    EXPECT_FALSE(parse(ipv4(V4{.totalLength = 19}, {}), Framing::rawIP));

    auto forty = parse(ipv4(V4{.totalLength = 100}, tcp(1, 2, 0x18, 40, 40)), Framing::rawIP);
    ASSERT_TRUE(forty);
    EXPECT_EQ(forty->payloadLength, 40);
    Bytes badOffset = tcp(1, 2, 0x18, 40, 40);
    badOffset[12] = 0x40;
    auto bad = parse(ipv4(V4{.totalLength = 100}, badOffset), Framing::rawIP);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->payloadLength, 0);
    EXPECT_TRUE(bad->tcpFlagsKnown);
}

TEST(PacketParser, UDPPayloadBytesAndFragments) {
    struct Case {
        Bytes payload;
        int64_t length;
        uint8_t first;
        uint32_t version;
    };
    const Case cases[] = {
        {{}, 0, 0, 0},
        {{0xC0, 0, 0, 0}, 4, 0xC0, 0},
        {{0xC0, 0, 0, 0, 1}, 5, 0xC0, 1},
        {{0xD0, 0x6B, 0x33, 0x43, 0xCF, 9, 9}, 7, 0xD0, 0x6B3343CF},
    };
    for (const Case& c : cases) {
        auto p = parse(ipv4(V4{.proto = 17}, udp(5000, 443, c.payload)), Framing::rawIP);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->payloadLength, c.length);
        EXPECT_EQ(p->udpFirstByte, c.first);
        EXPECT_EQ(p->udpVersion, c.version);
    }

    auto first = parse(ipv4(V4{.proto = 17, .fragment = 0x2000}, udp(5000, 53, Bytes(100, 1))), Framing::rawIP);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->laterFragment);
    EXPECT_EQ(first->key.bPort, 53);
    EXPECT_EQ(first->payloadLength, 100);
    auto later = parse(ipv4(V4{.proto = 17, .fragment = 0x000D}, Bytes(40, 1)), Framing::rawIP);
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->laterFragment);
    EXPECT_EQ(later->key.proto, 17);
    EXPECT_EQ(later->key.aPort, 0);
    EXPECT_EQ(later->payloadLength, 0);
    EXPECT_EQ(later->key.icmpType, 0xFFFF);
}

TEST(PacketParser, QUICInitialRecognition) {
    struct Case {
        uint8_t first;
        uint32_t version;
        bool initial;
    };
    const Case cases[] = {{0xC0, 1, true},          {0xD0, 1, false},         {0xD0, 0x6B3343CF, true},
                          {0xC0, 0x6B3343CF, false}, {0xC0, 0, false},         {0x40, 1, false}};
    for (const Case& c : cases) {
        ParsedPacket p;
        p.udpFirstByte = c.first;
        p.udpVersion = c.version;
        EXPECT_EQ(p.isQUICInitial(), c.initial) << int(c.first) << " " << c.version;
    }
}

TEST(PacketParser, IPv6ExtensionWalk) {
    auto hop = parse(ipv6(V6{.next = 0}, concat({optionsHeader(6), tcp(4000, 443, 0x02)})), Framing::rawIP);
    ASSERT_TRUE(hop);
    EXPECT_EQ(hop->key.proto, 6);
    EXPECT_EQ(hop->key.aPort, 4000);
    EXPECT_EQ(hop->payloadLength, 0);  // the options count as header
    EXPECT_TRUE(hop->tcpFlagsKnown);

    auto thirtyTwo = parse(ipv6(V6{.next = 60}, chain(32, 6, tcp(1, 2, 2))), Framing::rawIP);
    ASSERT_TRUE(thirtyTwo);
    EXPECT_EQ(thirtyTwo->key.proto, 6);
    EXPECT_EQ(thirtyTwo->key.bPort, 2);
    auto thirtyThree = parse(ipv6(V6{.next = 60}, chain(33, 6, tcp(1, 2, 2))), Framing::rawIP);
    ASSERT_TRUE(thirtyThree);
    EXPECT_EQ(thirtyThree->key.proto, 60);
    EXPECT_EQ(thirtyThree->key.aPort, 0);

    // Cut inside the chain: the header type the walk stopped at is the protocol.
    Bytes cut = ipv6(V6{.next = 0}, optionsHeader(6));
    cut.resize(41);
    auto stopped = PacketParser::parse(cut.data(), cut.size(), Framing::rawIP);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->key.proto, 0);

    auto later = parse(ipv6(V6{.next = 44}, concat({fragmentHeader(6, 100, false), Bytes(40, 7)})), Framing::rawIP);
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->laterFragment);
    EXPECT_EQ(later->key.proto, 6);
    EXPECT_EQ(later->key.aPort, 0);
    EXPECT_FALSE(later->tcpFlagsKnown);
    auto firstPart = parse(ipv6(V6{.next = 44}, concat({fragmentHeader(6, 0, true), tcp(7, 8, 0x02)})), Framing::rawIP);
    ASSERT_TRUE(firstPart);
    EXPECT_FALSE(firstPart->laterFragment);
    EXPECT_EQ(firstPart->key.aPort, 7);
    EXPECT_EQ(firstPart->tcpFlags, 0x02);

    auto ah = parse(ipv6(V6{.next = 51}, concat({{17, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, udp(9, 10, {})})),
                    Framing::rawIP);
    ASSERT_TRUE(ah);
    EXPECT_EQ(ah->key.proto, 17);
    EXPECT_EQ(ah->key.aPort, 9);

    auto jumbo = parse(ipv6(V6{.payloadLength = 0}, tcp(1, 2, 0x18, 10)), Framing::rawIP);
    ASSERT_TRUE(jumbo);
    EXPECT_EQ(jumbo->ipLength, 70);
    EXPECT_EQ(jumbo->payloadLength, 10);
    const Bytes header = ipv6(V6{}, {});
    EXPECT_FALSE(PacketParser::parse(header.data(), 39, Framing::rawIP));
}

TEST(PacketParser, ICMPTypesAndAlwaysPass) {
    for (int type = 0; type < 256; type++)
        EXPECT_EQ(PacketParser::alwaysPassesICMPv6(static_cast<uint8_t>(type)),
                  (type >= 130 && type <= 137) || type == 143)
            << type;
    auto ns = parse(ipv6(V6{.next = 58}, icmp(135)), Framing::rawIP);
    ASSERT_TRUE(ns);
    EXPECT_TRUE(ns->alwaysPass);
    EXPECT_EQ(ns->key.icmpType, 135);
    auto echo6 = parse(ipv6(V6{.next = 58}, icmp(128)), Framing::rawIP);
    ASSERT_TRUE(echo6);
    EXPECT_FALSE(echo6->alwaysPass);
    auto echo = parse(ipv4(V4{.proto = 1}, icmp(8)), Framing::rawIP);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->key.icmpType, 8);
    EXPECT_EQ(echo->key.aPort, 0);
    auto bare = parse(ipv4(V4{.proto = 1}, {}), Framing::rawIP);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->key.icmpType, 0xFFFF);
}

TEST(LinkVocabulary, InterfaceTypesFlagsAndRawValues) {
    struct Case {
        uint8_t type;
        InterfaceKind kind;
        std::optional<Framing> framing;
    };
    const Case cases[] = {
        {1, InterfaceKind::other, Framing::rawIP},          {6, InterfaceKind::ethernetLike, Framing::ethernet},
        {7, InterfaceKind::ethernetLike, Framing::ethernet}, {23, InterfaceKind::other, Framing::rawIP},
        {24, InterfaceKind::loopback, Framing::afHeader},    {55, InterfaceKind::other, Framing::rawIP},
        {57, InterfaceKind::other, Framing::rawIP},          {71, InterfaceKind::ethernetLike, Framing::ethernet},
        {135, InterfaceKind::ethernetLike, Framing::ethernet}, {136, InterfaceKind::ethernetLike, Framing::ethernet},
        {209, InterfaceKind::ethernetLike, Framing::ethernet}, {255, InterfaceKind::cellular, Framing::rawIP},
        {2, InterfaceKind::other, std::nullopt},             {144, InterfaceKind::other, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(expectedKind(c.type), c.kind) << int(c.type);
        EXPECT_EQ(LinkFraming::framing(c.type), c.framing) << int(c.type);
    }
    EXPECT_EQ(unambiguousFraming(InterfaceKind::ethernetLike), Framing::ethernet);
    EXPECT_EQ(unambiguousFraming(InterfaceKind::loopback), Framing::afHeader);
    EXPECT_EQ(unambiguousFraming(InterfaceKind::cellular), Framing::rawIP);
    EXPECT_EQ(unambiguousFraming(InterfaceKind::other), std::nullopt);
    EXPECT_EQ(framingFromRaw(2), Framing::afHeader);
    EXPECT_EQ(framingFromRaw(3), std::nullopt);
    EXPECT_EQ(interfaceKindFromRaw(3), InterfaceKind::other);
    EXPECT_EQ(interfaceKindFromRaw(4), std::nullopt);

    EXPECT_TRUE(TCPFlag::opensConnection(0x02));
    EXPECT_TRUE(TCPFlag::opensConnection(0x03));
    EXPECT_TRUE(TCPFlag::opensConnection(0xC2));
    EXPECT_FALSE(TCPFlag::opensConnection(0x12));
    EXPECT_FALSE(TCPFlag::opensConnection(0x06));
    EXPECT_FALSE(TCPFlag::opensConnection(0x00));
}
