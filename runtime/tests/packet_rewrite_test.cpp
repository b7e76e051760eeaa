/* Packet views, in-place rewrites and forwarding over frames in real packet buffers. */
#include <arpa/inet.h>

#include <cstring>
#include <random>

#include "nv/nv_packet.h"
#include "nv/nv_packet_builder.h"
#include "nv/nv_packet_view.h"
#include "support/oracle.h"
#include "packet_frame_support.h"

namespace nv_test {
namespace {

bytes tcp_frame() { return with_l4_checksum(tcp4(v4(10, 0, 0, 1), v4(10, 0, 0, 2), 40000, 443, 0x18, 10)); }
bytes udp_frame() { return with_l4_checksum(udp4(v4(10, 0, 0, 1), v4(10, 0, 0, 2), 5353, 53, 13)); }

uint32_t wire(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return htonl(v4(a, b, c, d)); }

uint16_t get16(const bytes &f, size_t at) { return static_cast<uint16_t>(f[at] << 8 | f[at + 1]); }

using PacketView = FramePool;

TEST_F(PacketView, ReadersFollowTheParsedPacketAndAnswerZeroWithoutOne) {
    const bytes frame = tcp_frame();
    nv_parsed_packet packet{};
    ASSERT_EQ(nv_parse_packet(frame.data(), static_cast<uint32_t>(frame.size()), &packet), 0);
    packet.timestamp_ns = 1700000000123456789ull;
    packet.timestamp_is_unix = 1;
    packet.pkt_len = 1500;
    rte_mbuf *m = load(frame);
    packet.mbuf = m;
    packet.ingress_port = 1;
    packet.egress_port = 2;
    packet.queue_id = 3;
    nv_parsed_packet *reference = &packet;

    EXPECT_EQ(nv_packet_view_src_ip(&reference), &packet.src_ip);
    EXPECT_EQ(nv_packet_view_dst_ip(&reference), &packet.dst_ip);
    EXPECT_EQ(nv_packet_view_proto(&reference), 6);
    EXPECT_EQ(nv_packet_view_src_port(&reference), 40000);
    EXPECT_EQ(nv_packet_view_dst_port(&reference), 443);
    EXPECT_EQ(nv_packet_view_tcp_flags(&reference), 0x18);
    EXPECT_EQ(nv_packet_view_tcp_seq(&reference), 1u);
    EXPECT_EQ(nv_packet_view_tcp_ack(&reference), 0u);
    EXPECT_EQ(nv_packet_view_payload(&reference), frame.data() + 54);
    EXPECT_EQ(nv_packet_view_payload_len(&reference), 10);
    EXPECT_EQ(nv_packet_view_pkt_len(&reference), 1500);
    EXPECT_EQ(nv_packet_view_timestamp_ns(&reference), 1700000000123456789ull);
    EXPECT_EQ(nv_packet_view_timestamp_is_unix(&reference), 1);
    EXPECT_EQ(nv_packet_view_buffers(&reference), &packet.buffers);
    const nv_packet_io io = nv_packet_view_io(&reference);
    EXPECT_EQ(io.frame, m);
    EXPECT_EQ(nv_packet_io_ingress_port(&io), 1);
    EXPECT_EQ(nv_packet_io_egress_port(&io), 2);
    EXPECT_EQ(nv_packet_io_queue_id(&io), 3);

    nv_parsed_packet *none = nullptr;
    for (nv_parsed_packet *const *view : {static_cast<nv_parsed_packet *const *>(nullptr),
                                          static_cast<nv_parsed_packet *const *>(&none)}) {
        EXPECT_EQ(nv_packet_view_src_ip(view), nullptr);
        EXPECT_EQ(nv_packet_view_payload(view), nullptr);
        EXPECT_EQ(nv_packet_view_buffers(view), nullptr);
        EXPECT_EQ(nv_packet_view_proto(view), 0);
        EXPECT_EQ(nv_packet_view_tcp_seq(view), 0u);
        EXPECT_EQ(nv_packet_view_timestamp_ns(view), 0u);
        const nv_packet_io empty = nv_packet_view_io(view);
        EXPECT_EQ(empty.frame, nullptr);
        EXPECT_EQ(empty.ingress_port | empty.egress_port | empty.queue_id, 0);
    }
    EXPECT_EQ(nv_packet_io_ingress_port(nullptr) | nv_packet_io_egress_port(nullptr) | nv_packet_io_queue_id(nullptr),
              0);
    rte_pktmbuf_free(m);
}

using PacketRewrite = FramePool;

TEST_F(PacketRewrite, AddressRewritesKeepEveryChecksumOrRefuseWithoutAChange) {
    const auto with = [](bytes f, size_t at, uint8_t value) {
        f[at] = value;
        return f;
    };
    bytes truncated_tcp = tcp_frame();
    truncated_tcp.resize(14 + 20 + 19);
    bytes short_frame = udp_frame();
    short_frame.resize(33);
    const struct {
        const char *name;
        bytes frame;
        int result;
    } cases[] = {
        {"tcp", tcp_frame(), 0},
        {"udp", udp_frame(), 0},
        {"udp without a checksum", udp4(v4(10, 0, 0, 1), v4(10, 0, 0, 2), 5353, 53, 13), 0},
        {"don't fragment only", with_l4_checksum(ethernet(ipv4(v4(10, 0, 0, 1), v4(10, 0, 0, 2), 17, udp(1, 2, 4), 0x4000), 0x0800)), 0},
        {"reserved bit only", with_l4_checksum(ethernet(ipv4(v4(10, 0, 0, 1), v4(10, 0, 0, 2), 17, udp(1, 2, 4), 0x8000), 0x0800)), 0},
        {"icmp", ethernet(ipv4(v4(10, 0, 0, 1), v4(10, 0, 0, 2), 1, icmp_echo(4)), 0x0800), 0},
        {"more fragments", ethernet(ipv4(v4(10, 0, 0, 1), v4(10, 0, 0, 2), 17, udp(1, 2, 4), 0x2000), 0x0800), -1},
        {"fragment offset", ethernet(ipv4(v4(10, 0, 0, 1), v4(10, 0, 0, 2), 17, udp(1, 2, 4), 0x0001), 0x0800), -1},
        {"arp", with(udp_frame(), 13, 0x06), -1},
        {"ipv6 version", with(udp_frame(), 14, 0x65), -1},
        {"header of 16 bytes", with(udp_frame(), 14, 0x44), -1},
        {"header beyond the frame", with(udp_frame(), 14, 0x4F), -1},
        {"total length below the header", with(with(udp_frame(), 16, 0), 17, 19), -1},
        {"tcp header cut short", truncated_tcp, -1},
        {"33 bytes", short_frame, -1},
    };
    for (const auto &c : cases) {
        for (const bool source : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (source ? " source" : " destination"));
            rte_mbuf *m = load(c.frame);
            nv_packet_io io{m, 0, 1, 0};
            const uint32_t address = wire(192, 168, 77, 9);
            const int result = source ? nv_packet_rewrite_ipv4_src(&io, address)
                                      : nv_packet_rewrite_ipv4_dst(&io, address);
            EXPECT_EQ(result, c.result);
            const bytes after = contents(m);
            rte_pktmbuf_free(m);
            if (c.result != 0) {
                EXPECT_EQ(after, c.frame);
                continue;
            }
            EXPECT_EQ(std::memcmp(after.data() + (source ? 26 : 30), &address, 4), 0);
            EXPECT_EQ(ipv4_header_sum(after), 0xFFFF);
            const uint8_t proto = after[23];
            if (proto == 1) continue;
            const size_t check_at = 14 + 20 + (proto == 6 ? 16 : 6);
            if (get16(c.frame, check_at) == 0) EXPECT_EQ(get16(after, check_at), 0) << "no checksum stays none";
            else EXPECT_EQ(get16(after, check_at), recomputed_l4_checksum(after));
        }
    }
}

TEST_F(PacketRewrite, IncrementalChecksumsMatchAFullRecomputation) {
    std::mt19937 random(7);
    for (int i = 0; i < 2000; i++) {
        const bytes frame = (i % 2 == 0) ? tcp_frame() : udp_frame();
        rte_mbuf *m = load(frame);
        nv_packet_io io{m, 0, 0, 0};
        ASSERT_EQ(nv_packet_rewrite_ipv4_src(&io, static_cast<uint32_t>(random())), 0);
        ASSERT_EQ(nv_packet_rewrite_ipv4_dst(&io, static_cast<uint32_t>(random())), 0);
        const bytes after = contents(m);
        rte_pktmbuf_free(m);
        ASSERT_EQ(ipv4_header_sum(after), 0xFFFF) << i;
        const size_t check_at = 14 + 20 + (i % 2 == 0 ? 16 : 6);
        ASSERT_EQ(get16(after, check_at), recomputed_l4_checksum(after)) << i;
    }
}

/* The one destination whose UDP checksum comes out as zero, sent as 0xFFFF. */
TEST_F(PacketRewrite, AUdpChecksumThatFoldsToZeroIsWrittenAsAllOnes) {
    const bytes frame = udp_frame();
    int found = 0;
    for (uint32_t low = 0; low <= 0xFFFF; low++) {
        bytes candidate = frame;
        candidate[32] = static_cast<uint8_t>(low >> 8);
        candidate[33] = static_cast<uint8_t>(low);
        if (recomputed_l4_checksum(candidate) != 0xFFFF) continue;
        found++;
        rte_mbuf *m = load(frame);
        nv_packet_io io{m, 0, 0, 0};
        uint32_t address;
        std::memcpy(&address, candidate.data() + 30, 4);
        ASSERT_EQ(nv_packet_rewrite_ipv4_dst(&io, address), 0);
        const bytes after = contents(m);
        rte_pktmbuf_free(m);
        EXPECT_EQ(get16(after, 40), 0xFFFF) << "destination low word " << low;
        EXPECT_EQ(ipv4_header_sum(after), 0xFFFF);
    }
    EXPECT_GE(found, 1);
}

TEST_F(PacketRewrite, EthernetDestinationAndRefusals) {
    const bytes frame = udp_frame();
    rte_mbuf *m = load(frame);
    nv_packet_io io{m, 0, 0, 0};
    const uint8_t mac[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    ASSERT_EQ(nv_packet_rewrite_eth_dst(&io, mac), 0);
    bytes expected = frame;
    std::memcpy(expected.data(), mac, 6);
    EXPECT_EQ(contents(m), expected);

    m->data_len = 13;
    EXPECT_EQ(nv_packet_rewrite_eth_dst(&io, mac), -1);
    m->data_len = static_cast<uint16_t>(frame.size());
    m->nb_segs = 2; /* a chained frame is never edited in place */
    EXPECT_EQ(nv_packet_rewrite_eth_dst(&io, mac), -1);
    EXPECT_EQ(nv_packet_rewrite_ipv4_src(&io, 1), -1);
    m->nb_segs = 1;
    EXPECT_EQ(nv_packet_rewrite_eth_dst(&io, nullptr), -1);
    EXPECT_EQ(nv_packet_rewrite_eth_dst(nullptr, mac), -1);
    EXPECT_EQ(contents(m), expected);
    rte_pktmbuf_free(m);

    /* Frames read by the capture library have no packet buffer. */
    nv_packet_io captured{nullptr, 0, 0, 0};
    EXPECT_EQ(nv_packet_rewrite_ipv4_dst(&captured, 1), -1);
    EXPECT_EQ(nv_packet_rewrite_eth_dst(&captured, mac), -1);
    EXPECT_EQ(nv_packet_forward(&captured, 1), -1);
    EXPECT_EQ(nv_packet_forward(nullptr, 1), -1);
}

TEST_F(PacketRewrite, ForwardingTakesTheFrameOnce) {
    nv_packet_io io{load(udp_frame()), 0, 1, 2};
    ASSERT_NE(io.frame, nullptr);
    EXPECT_EQ(rte_mempool_in_use_count(pool_), 1u);
    EXPECT_EQ(nv_packet_forward(&io, 1), 2);
    EXPECT_EQ(io.frame, nullptr);
    EXPECT_EQ(rte_mempool_in_use_count(pool_), 0u) << "the port took nothing, so the frame was released";
    EXPECT_EQ(nv_packet_forward(&io, 1), -1);
    EXPECT_EQ(nv_packet_rewrite_ipv4_src(&io, 1), -1);
}

/* tshark checks every checksum of rewritten and built frames on its own. */
TEST_F(PacketRewrite, RewrittenAndBuiltFramesPassTsharksChecksums) {
    NV_NEED_ORACLE(nvtest::have_program("tshark"), "tshark");
    std::vector<raw_record> records;
    const auto rewritten = [&](const bytes &frame) {
        rte_mbuf *m = load(frame);
        nv_packet_io io{m, 0, 0, 0};
        EXPECT_EQ(nv_packet_rewrite_ipv4_src(&io, wire(100, 64, 1, 2)), 0);
        EXPECT_EQ(nv_packet_rewrite_ipv4_dst(&io, wire(203, 0, 113, 250)), 0);
        records.push_back({1, contents(m)});
        rte_pktmbuf_free(m);
    };
    rewritten(tcp_frame());
    rewritten(udp_frame());
    rewritten(udp4(v4(10, 0, 0, 1), v4(10, 0, 0, 2), 5353, 53, 13));

    nv_packet_builder b;
    const uint8_t dst[6] = {0x02, 0, 0, 0, 0, 0x02}, src[6] = {0x02, 0, 0, 0, 0, 0x01};
    ASSERT_EQ(nv_packet_build_init(&b, 1), 0);
    ASSERT_EQ(nv_packet_build_eth(&b, dst, src, htons(0x0800)), 0);
    ASSERT_EQ(nv_packet_build_ipv4(&b, wire(10, 1, 1, 1), wire(10, 2, 2, 2), 17, 64), 0);
    ASSERT_EQ(nv_packet_build_udp(&b, htons(4000), htons(9)), 0);
    std::memcpy(nv_packet_build_reserve_payload(&b, 4), "ping", 4);
    ASSERT_EQ(nv_packet_build_finalize(&b), 0);
    records.push_back({2, contents(b.buffer)});
    nv_packet_build_abort(&b);

    PrivateDir dir;
    const std::string pcap = write_pcap(dir / "frames.pcap", 1, records);
    /* 1 good; 3 for a UDP checksum of 0, which says none was sent. */
    const std::vector<std::string> expected = {"1  1", "1 1 ", "1 3 ", "1 3 "};
    EXPECT_EQ(tshark_checksum_verdicts(pcap), expected);
}

} /* namespace */
} /* namespace nv_test */
