#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nv/nv_errno.h"
#include "nv/nv_packet.h"
#include "nv/rte_mbuf.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes &b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void put32(Bytes &b, uint32_t v) {
    put16(b, static_cast<uint16_t>(v >> 16));
    put16(b, static_cast<uint16_t>(v));
}
Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes filler(size_t n, uint8_t first = 0xa0) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

Bytes tcp(uint16_t sport, uint16_t dport, uint8_t flags, size_t payload = 0, uint8_t data_offset_words = 5) {
    Bytes b;
    put16(b, sport);
    put16(b, dport);
    put32(b, 0x11223344);
    put32(b, 0x55667788);
    b.push_back(static_cast<uint8_t>(data_offset_words << 4));
    b.push_back(flags);
    put16(b, 1024); /* window */
    put32(b, 0); /* checksum, urgent pointer */
    return b + filler(payload);
}

Bytes udp(uint16_t sport, uint16_t dport, size_t payload, int length_field = -1) {
    Bytes b;
    put16(b, sport);
    put16(b, dport);
    put16(b, static_cast<uint16_t>(length_field >= 0 ? length_field : static_cast<int>(payload) + 8));
    put16(b, 0);
    return b + filler(payload);
}

struct V4 {
    uint8_t version_ihl = 0x45;
    int total = -1; /* -1: header plus body */
    uint16_t fragment = 0;
};
Bytes ipv4(uint8_t proto, const Bytes &body, V4 o = {}) {
    Bytes b;
    b.push_back(o.version_ihl);
    b.push_back(0);
    size_t header = size_t{o.version_ihl & 0x0fu} * 4;
    put16(b, static_cast<uint16_t>(o.total >= 0 ? o.total : static_cast<int>(header + body.size())));
    put16(b, 0x1234);
    put16(b, o.fragment);
    b.push_back(64);
    b.push_back(proto);
    put16(b, 0);
    for (uint8_t v : {10, 0, 0, 1, 192, 168, 1, 5}) b.push_back(v);
    while (b.size() < header) b.push_back(0x01); /* options (NOPs) */
    return b + body;
}

Bytes ipv6(uint8_t next, const Bytes &body, int payload_length = -1) {
    Bytes b = {0x60, 0, 0, 0};
    put16(b, static_cast<uint16_t>(payload_length >= 0 ? payload_length : static_cast<int>(body.size())));
    b.push_back(next);
    b.push_back(64);
    Bytes src = {0x20, 0x01, 0x0d, 0xb8}, dst = {0xfd, 0x00};
    src.resize(16, 0);
    src[15] = 1;
    dst.resize(16, 0);
    dst[15] = 2;
    return b + src + dst + body;
}
/* Hop-by-hop, routing or destination options header of (units + 1) * 8 bytes. */
Bytes extension(uint8_t next, uint8_t units) {
    Bytes b = {next, units};
    b.resize(size_t{units} * 8 + 8, 0);
    return b;
}
Bytes fragment_header(uint8_t next, uint16_t offset_units, bool more) {
    Bytes b = {next, 0};
    put16(b, static_cast<uint16_t>(offset_units << 3 | (more ? 1 : 0)));
    put32(b, 0xabcdef01);
    return b;
}

Bytes with_first_byte(Bytes ip, uint8_t first) {
    ip[0] = first;
    return ip;
}

const Bytes kSrcMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
Bytes ether(uint16_t ethertype, const Bytes &ip, std::vector<uint16_t> tags = {}) {
    Bytes b = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};
    b = b + kSrcMac;
    for (uint16_t tpid : tags) {
        put16(b, tpid);
        put16(b, 100);
    }
    put16(b, ethertype);
    return b + ip;
}
Bytes null_link(uint32_t family, const Bytes &ip) {
    Bytes b(4);
    std::memcpy(b.data(), &family, 4); /* the capturing host's byte order */
    return b + ip;
}
Bytes sll(uint16_t protocol, const Bytes &ip) {
    Bytes b = {0, 0, 0, 1, 0, 6};
    b = b + kSrcMac + Bytes{0, 0};
    put16(b, protocol);
    return b + ip;
}
Bytes sll2(uint16_t protocol, const Bytes &ip) {
    Bytes b;
    put16(b, protocol);
    b.resize(20, 0);
    return b + ip;
}

int parse(const Bytes &frame, int link_type, nv_parsed_packet *out) {
    return nv_parse_packet_linktype(frame.data(), static_cast<uint32_t>(frame.size()), link_type, out);
}

const Bytes kUdpV4 = ipv4(17, udp(5353, 53, 12));
const Bytes kTcpV6 = ipv6(6, tcp(40000, 443, 0x02));

struct LinkCase {
    std::string name;
    int link_type;
    Bytes frame;
    int result;
    uint8_t version = 0;
    uint16_t dst_port = 0;
};

TEST(PacketParse, EveryLinkTypeFindsItsIpPacket) {
    const LinkCase cases[] = {
        {"null_inet", 0, null_link(2, kUdpV4), 0, 4, 53},
        {"null_linux_inet6", 0, null_link(10, kTcpV6), 0, 6, 443},
        {"null_bsd_inet6", 0, null_link(30, kTcpV6), 0, 6, 443},
        {"null_unknown_family_reads_ipv4", 0, null_link(99, kUdpV4), 0, 4, 53},
        {"null_unknown_family_reads_ipv6", 0, null_link(24, kTcpV6), 0, 6, 443},
        {"null_unknown_family_no_ip", 0, null_link(99, Bytes{0x50} + filler(30)), -1},
        {"ethernet_ipv4", 1, ether(0x0800, kUdpV4), 0, 4, 53},
        {"ethernet_ipv6", 1, ether(0x86dd, kTcpV6), 0, 6, 443},
        {"ethernet_vlan_ipv6", 1, ether(0x86dd, kTcpV6, {0x8100}), 0, 6, 443},
        {"ethernet_vlan_ipv4", 1, ether(0x0800, kUdpV4, {0x8100}), 0, 4, 53},
        {"ethernet_two_vlan_tags", 1, ether(0x0800, kUdpV4, {0x8100, 0x8100}), -1},
        {"ethernet_qinq", 1, ether(0x0800, kUdpV4, {0x88a8}), -1},
        {"ethernet_arp", 1, ether(0x0806, filler(28)), -1},
        {"raw_ipv4", 12, kUdpV4, 0, 4, 53},
        {"raw_ipv6", 12, kTcpV6, 0, 6, 443},
        {"raw_file_link_type", 101, kUdpV4, 0, 4, 53},
        {"raw_version_5", 12, Bytes{0x50} + filler(30), -1},
        {"raw_version_7", 12, Bytes{0x70} + filler(30), -1},
        {"cooked_ipv4", 113, sll(0x0800, kUdpV4), 0, 4, 53},
        {"cooked_ipv6", 113, sll(0x86dd, kTcpV6), 0, 6, 443},
        {"cooked_arp", 113, sll(0x0806, kUdpV4), -1},
        {"cooked2_ipv4", 276, sll2(0x0800, kUdpV4), 0, 4, 53},
        {"cooked2_ipv6", 276, sll2(0x86dd, kTcpV6), 0, 6, 443},
        {"cooked2_other", 276, sll2(0x8035, kUdpV4), -1},
        {"ieee802_11_unsupported", 105, ether(0x0800, kUdpV4), -1},
        {"ethernet_ipv4_type_carries_ipv6", 1, ether(0x0800, kTcpV6), -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        nv_parsed_packet p;
        std::memset(&p, 0x5a, sizeof p); /* the parser must clear what it does not write */
        ASSERT_EQ(parse(c.frame, c.link_type, &p), c.result);
        EXPECT_EQ(p.pkt_len, c.frame.size());
        /* Only Ethernet has a source hardware address, kept even when the rest is rejected. */
        const bool ethernet = c.link_type == 1;
        EXPECT_EQ(std::memcmp(p.src_mac, ethernet ? kSrcMac.data() : (const uint8_t *)"\0\0\0\0\0\0", 6), 0);
        if (c.result != 0) continue;
        EXPECT_EQ(p.src_ip.version, c.version);
        EXPECT_EQ(p.dst_ip.version, c.version);
        EXPECT_EQ(p.dst_port, c.dst_port);
        EXPECT_EQ(p.mbuf, nullptr);
        EXPECT_EQ(p.timestamp_ns, 0u);
        EXPECT_EQ(p.timestamp_is_unix, 0);
    }
}

TEST(PacketParse, AddressesKeepWireOrderAndZeroTheRest) {
    nv_parsed_packet p;
    ASSERT_EQ(parse(ether(0x0800, kUdpV4), 1, &p), 0);
    const uint8_t src4[16] = {10, 0, 0, 1}, dst4[16] = {192, 168, 1, 5};
    EXPECT_EQ(std::memcmp(p.src_ip.addr, src4, 16), 0);
    EXPECT_EQ(std::memcmp(p.dst_ip.addr, dst4, 16), 0);
    EXPECT_EQ(p.src_ip.reserved[0] | p.src_ip.reserved[1] | p.src_ip.reserved[2], 0);
    EXPECT_EQ(p.ip_len, kUdpV4.size());
    EXPECT_EQ(p.src_port, 5353);

    ASSERT_EQ(parse(kTcpV6, 12, &p), 0);
    EXPECT_EQ(p.src_ip.addr[0], 0x20);
    EXPECT_EQ(p.src_ip.addr[15], 1);
    EXPECT_EQ(p.dst_ip.addr[0], 0xfd);
    EXPECT_EQ(p.dst_ip.addr[15], 2);
    EXPECT_EQ(p.ip_len, kTcpV6.size());
}

/* Each link type's shortest accepted frame holds an IPv4 header and nothing behind it. */
TEST(PacketParse, MinimumCapturedLengths) {
    struct Wrap {
        int link_type;
        size_t minimum;
        Bytes (*wrap)(const Bytes &);
    };
    const Wrap wraps[] = {
        {0, 24, [](const Bytes &ip) { return null_link(2, ip); }},
        {1, 34, [](const Bytes &ip) { return ether(0x0800, ip); }},
        {12, 20, [](const Bytes &ip) { return ip; }},
        {113, 36, [](const Bytes &ip) { return sll(0x0800, ip); }},
        {276, 40, [](const Bytes &ip) { return sll2(0x0800, ip); }},
    };
    for (const auto &w : wraps) {
        SCOPED_TRACE(w.link_type);
        nv_parsed_packet p;
        Bytes gre = w.wrap(ipv4(47, {}));
        ASSERT_EQ(gre.size(), w.minimum);
        EXPECT_EQ(parse(gre, w.link_type, &p), 0);
        EXPECT_EQ(p.proto, 47);
        EXPECT_EQ(p.src_port | p.dst_port | p.payload_len, 0);
        EXPECT_EQ(p.payload, nullptr);
        /* No transport bytes: TCP and UDP need their headers. */
        EXPECT_EQ(parse(w.wrap(ipv4(6, {})), w.link_type, &p), -1);
        EXPECT_EQ(parse(w.wrap(ipv4(17, {})), w.link_type, &p), -1);
        gre.pop_back();
        EXPECT_EQ(parse(gre, w.link_type, &p), -1);
    }
}

TEST(PacketParse, RejectedIpv4HeadersKeepOnlyWhatWasStored) {
    struct Case {
        std::string name;
        Bytes ip;
        bool addresses_stored;
    };
    const Case cases[] = {
        {"version_6_in_ipv4_frame", ipv4(17, udp(1, 2, 4), {.version_ihl = 0x65}), false},
        {"header_below_20", ipv4(17, udp(1, 2, 4), {.version_ihl = 0x44}), false},
        {"header_past_the_data", with_first_byte(ipv4(17, {}), 0x4f), false},
        {"total_length_below_header", ipv4(17, udp(1, 2, 4), {.total = 19}), true},
        {"short_udp", ipv4(17, Bytes(7, 0)), true},
        {"short_tcp", ipv4(6, Bytes(19, 0)), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes frame = ether(0x0800, c.ip);
        nv_parsed_packet p;
        for (int through_ethernet_only = 0; through_ethernet_only < 2; through_ethernet_only++) {
            std::memset(&p, 0x5a, sizeof p);
            int r = through_ethernet_only ? nv_parse_packet(frame.data(), static_cast<uint32_t>(frame.size()), &p)
                                          : parse(frame, 1, &p);
            ASSERT_EQ(r, -1);
            EXPECT_EQ(p.pkt_len, frame.size());
            EXPECT_EQ(std::memcmp(p.src_mac, kSrcMac.data(), 6), 0);
            EXPECT_EQ(p.src_ip.version, c.addresses_stored ? 4 : 0);
            EXPECT_EQ(p.src_port | p.dst_port | p.tcp_flags | p.payload_len | p.buffers.present, 0u);
            EXPECT_EQ(p.payload, nullptr);
        }
    }
}

TEST(PacketParse, TcpFieldsPayloadAndBuffers) {
    const Bytes frame = ether(0x0800, ipv4(6, tcp(51000, 80, 0xff, 10)));
    nv_parsed_packet p;
    ASSERT_EQ(parse(frame, 1, &p), 0);
    EXPECT_EQ(p.proto, 6);
    EXPECT_EQ(p.src_port, 51000);
    EXPECT_EQ(p.dst_port, 80);
    EXPECT_EQ(p.tcp_flags, 0x3f); /* ECE and CWR dropped */
    EXPECT_EQ(p.tcp_seq, 0x11223344u);
    EXPECT_EQ(p.tcp_ack, 0x55667788u);
    ASSERT_EQ(p.payload_len, 10);
    EXPECT_EQ(p.payload, frame.data() + 14 + 20 + 20);
    EXPECT_EQ(p.payload[0], 0xa0);
    EXPECT_EQ(p.buffers.present, (1u << NV_PACKET_BUFFER_L4_LENGTH) | (1u << NV_PACKET_BUFFER_TCP_PAYLOAD));
    EXPECT_EQ(p.buffers.entries[0].length, 10);
    EXPECT_EQ(p.buffers.entries[1].offset, 0);
    EXPECT_EQ(p.buffers.entries[1].length, 10);

    /* A bare ACK still announces its (empty) payload length, but no payload buffer. */
    ASSERT_EQ(parse(ether(0x0800, ipv4(6, tcp(1, 2, 0x10))), 1, &p), 0);
    EXPECT_EQ(p.payload, nullptr);
    EXPECT_EQ(p.buffers.present, 1u << NV_PACKET_BUFFER_L4_LENGTH);
}

TEST(PacketParse, UnusableTcpDataOffsetKeepsFieldsWithoutPayload) {
    for (uint8_t words : {4, 0, 15}) { /* 15 words (60 bytes) lie past a 30-byte segment */
        SCOPED_TRACE(words);
        nv_parsed_packet p;
        ASSERT_EQ(parse(ipv4(6, tcp(1000, 2000, 0x12, 10, words)), 12, &p), 0);
        EXPECT_EQ(p.src_port, 1000);
        EXPECT_EQ(p.tcp_flags, 0x12);
        EXPECT_EQ(p.tcp_seq, 0x11223344u);
        EXPECT_EQ(p.tcp_ack, 0x55667788u);
        EXPECT_EQ(p.payload, nullptr);
        EXPECT_EQ(p.payload_len, 0);
        EXPECT_EQ(p.buffers.present, 0u);
    }
}

TEST(PacketParse, UdpLengthFieldBoundsThePayload) {
    struct Case {
        std::string name;
        Bytes datagram;
        uint16_t payload_len;
    };
    const Case cases[] = {
        {"exact", udp(1, 2, 12), 12},
        {"length_field_8", udp(1, 2, 12, 8), 0},
        {"length_field_below_8", udp(1, 2, 12, 3), 0},
        {"length_field_shorter_than_data", udp(1, 2, 12, 8 + 5), 5},
        {"length_field_past_captured_bytes", udp(1, 2, 12, 500), 12},
        {"header_only", udp(1, 2, 0), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        nv_parsed_packet p;
        const Bytes frame = ipv4(17, c.datagram); /* the payload points into it */
        ASSERT_EQ(parse(frame, 12, &p), 0);
        EXPECT_EQ(p.src_port, 1);
        EXPECT_EQ(p.dst_port, 2);
        EXPECT_EQ(p.payload_len, c.payload_len);
        if (c.payload_len == 0) {
            EXPECT_EQ(p.payload, nullptr);
            EXPECT_EQ(p.buffers.present, 0u);
        } else {
            EXPECT_EQ(p.payload[0], 0xa0);
            EXPECT_EQ(p.buffers.present, (1u << NV_PACKET_BUFFER_L4_LENGTH) | (1u << NV_PACKET_BUFFER_UDP_PAYLOAD));
            EXPECT_EQ(p.buffers.entries[2].length, c.payload_len);
        }
    }
}

TEST(PacketParse, EthernetPaddingIsNotPayload) {
    Bytes frame = ether(0x0800, ipv4(6, tcp(1, 2, 0x18, 2))); /* 56 bytes */
    frame.resize(60, 0); /* the minimum Ethernet frame */
    nv_parsed_packet p;
    ASSERT_EQ(parse(frame, 1, &p), 0);
    EXPECT_EQ(p.payload_len, 2);
    EXPECT_EQ(p.buffers.entries[1].length, 2);
    ASSERT_EQ(nv_parse_packet(frame.data(), static_cast<uint32_t>(frame.size()), &p), 0);
    EXPECT_EQ(p.payload_len, 2);
    EXPECT_EQ(p.buffers.entries[1].length, 2);

    /* ICMP payload is bounded the same way. */
    frame = ether(0x0800, ipv4(1, filler(8 + 4)));
    frame.resize(60, 0);
    ASSERT_EQ(parse(frame, 1, &p), 0);
    EXPECT_EQ(p.payload_len, 4);
}

TEST(PacketParse, EthernetOnlyParserTakesIpv4Alone) {
    nv_parsed_packet p;
    const Bytes v4 = ether(0x0800, ipv4(17, udp(7, 9, 3), {.version_ihl = 0x46})), v6 = ether(0x86dd, kTcpV6),
                tagged = ether(0x0800, kUdpV4, {0x8100});
    ASSERT_EQ(nv_parse_packet(v4.data(), static_cast<uint32_t>(v4.size()), &p), 0);
    EXPECT_EQ(p.dst_port, 9); /* behind a 24-byte header with options */
    EXPECT_EQ(p.payload_len, 3);
    EXPECT_EQ(std::memcmp(p.src_mac, kSrcMac.data(), 6), 0);
    ASSERT_EQ(nv_parse_packet(tagged.data(), static_cast<uint32_t>(tagged.size()), &p), 0);
    EXPECT_EQ(p.dst_port, 53);
    EXPECT_EQ(nv_parse_packet(v6.data(), static_cast<uint32_t>(v6.size()), &p), -1);
    EXPECT_EQ(nv_parse_packet(v4.data(), 33, &p), -1);
}

/* Only the first fragment carries the transport header; a later one must not yield ports read
 * from the middle of the payload. */
TEST(PacketParse, OnlyTheFirstFragmentCarriesPorts) {
    struct Case {
        std::string name;
        Bytes ip;
        uint8_t proto;
        uint16_t dst_port;
    };
    const Case cases[] = {
        {"ipv4_first_fragment", ipv4(17, udp(1, 53, 40), {.fragment = 0x2000}), 17, 53},
        {"ipv4_dont_fragment", ipv4(6, tcp(1, 443, 0x02), {.fragment = 0x4000}), 6, 443},
        {"ipv4_middle_fragment", ipv4(17, udp(1, 53, 40), {.fragment = 0x2000 | 6}), 17, 0},
        {"ipv4_last_fragment", ipv4(6, tcp(1, 443, 0x02, 8), {.fragment = 185}), 6, 0},
        {"ipv6_first_fragment", ipv6(44, fragment_header(17, 0, true) + udp(1, 53, 40)), 17, 53},
        {"ipv6_atomic_fragment", ipv6(44, fragment_header(17, 0, false) + udp(1, 53, 4)), 17, 53},
        {"ipv6_later_fragment", ipv6(44, fragment_header(17, 181, false) + udp(1, 53, 40)), 17, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        nv_parsed_packet p;
        ASSERT_EQ(parse(c.ip, 12, &p), 0);
        EXPECT_EQ(p.proto, c.proto);
        EXPECT_EQ(p.dst_port, c.dst_port);
        if (c.dst_port == 0) {
            EXPECT_EQ(p.src_port, 0);
            EXPECT_EQ(p.tcp_flags, 0);
            EXPECT_EQ(p.payload, nullptr);
            EXPECT_EQ(p.buffers.present, 0u);
        }
    }
}

TEST(PacketParse, Ipv6HeaderChain) {
    struct Case {
        std::string name;
        Bytes ip;
        int result;
        uint8_t proto = 0;
        uint16_t dst_port = 0;
        uint16_t payload_len = 0;
    };
    const Case cases[] = {
        {"hop_by_hop_then_tcp", ipv6(0, extension(6, 0) + tcp(1, 443, 0x02)), 0, 6, 443},
        {"three_extensions_then_udp", ipv6(0, extension(43, 1) + extension(60, 0) + extension(17, 2) + udp(1, 53, 5)),
         0, 17, 53, 5},
        {"extension_runs_past_data", ipv6(60, extension(17, 4) + udp(1, 53, 0), 16 + 8), -1},
        {"extension_past_payload_length", ipv6(0, extension(17, 1) + udp(1, 53, 0), 8), -1},
        {"truncated_fragment_header", ipv6(44, Bytes{17, 0, 0, 0, 0}), -1},
        {"no_next_header", ipv6(59, Bytes{0, 0, 0}), 0, 59},
        {"no_next_header_too_short", ipv6(59, Bytes{0, 0}), -1},
        {"empty_payload", ipv6(6, {}), -1},
        {"icmp_is_not_icmpv6", ipv6(1, filler(16)), 0, 1, 0, 0},
        {"icmpv6", ipv6(58, filler(8 + 6)), 0, 58, 0, 6},
        {"esp", ipv6(50, filler(24)), 0, 50},
        {"experimental_above_60", ipv6(253, filler(3)), 0, 253},
        {"short_udp", ipv6(17, Bytes(7, 0)), -1},
        {"payload_length_bounds_the_walk", ipv6(17, udp(1, 53, 20, 28), 8 + 4), 0, 17, 53, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        nv_parsed_packet p;
        ASSERT_EQ(parse(ether(0x86dd, c.ip), 1, &p), c.result);
        EXPECT_EQ(p.src_ip.version, 6);
        if (c.result != 0) continue;
        EXPECT_EQ(p.proto, c.proto);
        EXPECT_EQ(p.dst_port, c.dst_port);
        EXPECT_EQ(p.payload_len, c.payload_len);
    }
}

/* Linux loopback carries 65535-byte datagrams in Ethernet frames longer than 16 bits can say;
 * the lengths saturate instead of wrapping to a few bytes. */
TEST(PacketParse, FramesOver65535BytesSaturate) {
    const Bytes frame = ether(0x0800, ipv4(17, udp(1, 2, 65535 - 28)));
    ASSERT_EQ(frame.size(), 65549u);
    nv_parsed_packet p;
    ASSERT_EQ(parse(frame, 1, &p), 0);
    EXPECT_EQ(p.pkt_len, 65535);
    EXPECT_EQ(p.ip_len, 65535);
    EXPECT_EQ(p.payload_len, 65535 - 28);

    ASSERT_EQ(parse(ipv6(17, udp(1, 2, 65535 - 8)), 12, &p), 0);
    EXPECT_EQ(p.ip_len, 65535); /* payload length 65535 + 40 would wrap */
    EXPECT_EQ(p.payload_len, 65535 - 8);
}

TEST(PacketParse, NullArgumentsAreRejected) {
    nv_parsed_packet p;
    EXPECT_EQ(nv_parse_packet_linktype(nullptr, 60, 1, &p), -1);
    EXPECT_EQ(nv_parse_packet_linktype(kUdpV4.data(), 60, 12, nullptr), -1);
    EXPECT_EQ(nv_parse_packet(nullptr, 60, &p), -1);
    EXPECT_EQ(nv_parse_packet(kUdpV4.data(), 60, nullptr), -1);
}

TEST(PacketBuffers, PublishedRegionsMustLieInTheFrame) {
    nv_parsed_packet p{};
    uint8_t bytes[33] = {};
    uint8_t *payload = bytes + 1;
    p.payload = payload;
    p.payload_len = 32;
    EXPECT_EQ(nv_packet_publish_packet_buffer(&p, 0, payload, 4), -NV_EINVAL);
    EXPECT_EQ(nv_packet_publish_packet_buffer(&p, 4, payload, 4), -NV_EINVAL);
    EXPECT_EQ(nv_packet_publish_packet_buffer(&p, 2, payload + 28, 5), -NV_ERANGE);
    EXPECT_EQ(nv_packet_publish_packet_buffer(&p, 2, bytes, 2), -NV_ERANGE);
    EXPECT_EQ(nv_packet_publish_packet_buffer(&p, 3, nullptr, 2), -NV_ERANGE);
    EXPECT_EQ(p.buffers.present, 0u);
    ASSERT_EQ(nv_packet_publish_packet_buffer(&p, 3, payload + 28, 4), 0);
    EXPECT_EQ(p.buffers.entries[2].offset, 28);
    ASSERT_EQ(nv_packet_publish_packet_buffer(&p, 1, nullptr, 999), 0);
    EXPECT_EQ(p.buffers.present, (1u << 1) | (1u << 3));

    /* With a single-segment frame buffer the region is its data, not the payload. */
    uint8_t room[256] = {};
    rte_mbuf frame{};
    frame.buf_addr = room;
    frame.data_off = 128;
    frame.data_len = 100;
    frame.nb_segs = 1;
    p.mbuf = &frame;
    EXPECT_EQ(nv_packet_publish_packet_buffer(&p, 2, room + 128 + 60, 40), 0);
    EXPECT_EQ(p.buffers.entries[1].offset, 60);
    EXPECT_EQ(nv_packet_publish_packet_buffer(&p, 2, room + 128 + 60, 41), -NV_ERANGE);
    EXPECT_EQ(nv_packet_publish_packet_buffer(&p, 2, payload, 4), -NV_ERANGE);

    p.payload = nullptr;
    frame.nb_segs = 2;
    EXPECT_EQ(nv_packet_publish_packet_buffer(&p, 2, room + 130, 4), -NV_EINVAL);
    nv_packet_clear_packet_buffers(&p);
    EXPECT_EQ(p.buffers.present, 0u);
    EXPECT_EQ(p.buffers.entries[2].offset, 0);
}

} /* namespace */
