/* The frame builder over the engine's packet-buffer pool. */
#include <arpa/inet.h>

#include <cstring>

#include "nv/nv_packet_builder.h"
#include "packet_frame_support.h"

namespace nv_test {
namespace {

const uint8_t kDst[6] = {0x02, 0, 0, 0, 0, 0x02};
const uint8_t kSrc[6] = {0x02, 0, 0, 0, 0, 0x01};

uint32_t wire(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return htonl(v4(a, b, c, d)); }
uint16_t get16(const bytes &f, size_t at) { return static_cast<uint16_t>(f[at] << 8 | f[at + 1]); }

using PacketBuilder = FramePool;

TEST_F(PacketBuilder, AShortUdpFrameGetsItsLengthsThenPaddingTo64) {
    nv_packet_builder b;
    ASSERT_EQ(nv_packet_build_init(&b, 3), 0);
    EXPECT_EQ(b.buffer->data_off, RTE_PKTMBUF_HEADROOM);
    EXPECT_EQ(b.port, 3);
    ASSERT_EQ(nv_packet_build_eth(&b, kDst, kSrc, htons(0x0800)), 0);
    ASSERT_EQ(nv_packet_build_ipv4(&b, wire(10, 1, 1, 1), wire(10, 2, 2, 2), 17, 33), 0);
    ASSERT_EQ(nv_packet_build_udp(&b, htons(4000), htons(9)), 0);
    uint8_t *end = nv_packet_build_reserve_payload(&b, 0);
    uint8_t *payload = nv_packet_build_reserve_payload(&b, 4);
    ASSERT_EQ(payload, end);
    std::memcpy(payload, "ping", 4);
    EXPECT_EQ(b.length, 46);
    EXPECT_EQ(b.ipv4_offset, 14);
    EXPECT_EQ(b.udp_offset, 34);
    ASSERT_EQ(nv_packet_build_finalize(&b), 0);
    EXPECT_EQ(b.state, NV_PACKET_BUILD_ETH | NV_PACKET_BUILD_IPV4 | NV_PACKET_BUILD_UDP | NV_PACKET_BUILD_FINALIZED);

    const bytes frame = contents(b.buffer);
    ASSERT_EQ(frame.size(), 64u);
    EXPECT_EQ(b.buffer->pkt_len, 64u);
    EXPECT_EQ(b.length, 64);
    bytes expected = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01, 0x08, 0x00, /* Ethernet */
                      0x45, 0, 0, 32, 0, 0, 0, 0, 33, 17, 0, 0, 10, 1, 1, 1, 10, 2, 2, 2, /* IPv4 */
                      0x0F, 0xA0, 0, 9, 0, 12, 0, 0, 'p', 'i', 'n', 'g'};
    expected.resize(64, 0);
    expected[24] = frame[24];
    expected[25] = frame[25];
    EXPECT_EQ(frame, expected);
    EXPECT_EQ(ipv4_header_sum(frame), 0xFFFF);

    EXPECT_EQ(nv_packet_build_finalize(&b), 0) << "a second finalize changes nothing";
    EXPECT_EQ(contents(b.buffer), frame);
    EXPECT_EQ(nv_packet_build_reserve_payload(&b, 1), nullptr);

    /* Nothing transmits on this platform: the frame is released and the builder is done. */
    EXPECT_EQ(nv_packet_build_send(&b), -1);
    EXPECT_EQ(b.buffer, nullptr);
    EXPECT_TRUE(b.state & NV_PACKET_BUILD_FINISHED);
    EXPECT_EQ(rte_mempool_in_use_count(pool_), 0u);
    nv_packet_build_abort(&b);
    nv_packet_build_abort(&b);
    EXPECT_EQ(rte_mempool_in_use_count(pool_), 0u) << "abort after send frees nothing twice";
    EXPECT_EQ(nv_packet_build_send(&b), -1);
}

TEST_F(PacketBuilder, CallsOutOfOrderAreRefusedWithoutChangingTheFrame) {
    nv_packet_builder b;
    ASSERT_EQ(nv_packet_build_init(&b, 0), 0);
    EXPECT_EQ(nv_packet_build_ipv4(&b, 1, 2, 17, 64), -1);
    EXPECT_EQ(nv_packet_build_udp(&b, 1, 2), -1);
    EXPECT_EQ(nv_packet_build_reserve_payload(&b, 4), nullptr);
    EXPECT_EQ(nv_packet_build_finalize(&b), -1);
    EXPECT_EQ(nv_packet_build_send(&b), -1);
    EXPECT_EQ(b.length, 0);

    ASSERT_EQ(nv_packet_build_eth(&b, kDst, kSrc, htons(0x0800)), 0);
    EXPECT_EQ(nv_packet_build_eth(&b, kDst, kSrc, htons(0x0800)), -1);
    EXPECT_EQ(nv_packet_build_udp(&b, 1, 2), -1) << "UDP needs an IPv4 header";
    ASSERT_EQ(nv_packet_build_ipv4(&b, 1, 2, 6, 64), 0);
    EXPECT_EQ(nv_packet_build_ipv4(&b, 1, 2, 6, 64), -1);
    EXPECT_EQ(nv_packet_build_udp(&b, 1, 2), -1) << "UDP after an IPv4 header of protocol 6";
    EXPECT_EQ(nv_packet_build_send(&b), -1) << "send before finalize";
    EXPECT_EQ(b.length, 34);
    EXPECT_EQ(b.state, NV_PACKET_BUILD_ETH | NV_PACKET_BUILD_IPV4);
    ASSERT_NE(nv_packet_build_reserve_payload(&b, 40), nullptr);
    ASSERT_EQ(nv_packet_build_finalize(&b), 0);
    const bytes frame = contents(b.buffer);
    EXPECT_EQ(frame.size(), 74u) << "a frame of 64 bytes or more is not padded";
    EXPECT_EQ(get16(frame, 16), 60);
    EXPECT_EQ(ipv4_header_sum(frame), 0xFFFF);
    EXPECT_EQ(nv_packet_build_eth(&b, kDst, kSrc, 0), -1);
    EXPECT_EQ(nv_packet_build_udp(&b, 1, 2), -1);

    nv_packet_build_abort(&b);
    EXPECT_EQ(b.buffer, nullptr);
    EXPECT_EQ(rte_mempool_in_use_count(pool_), 0u);
    EXPECT_EQ(nv_packet_build_finalize(&b), -1);
    EXPECT_EQ(nv_packet_build_reserve_payload(&b, 0), nullptr);
    EXPECT_EQ(nv_packet_build_eth(&b, kDst, kSrc, 0), -1);

    EXPECT_EQ(nv_packet_build_init(nullptr, 0), -1);
    EXPECT_EQ(nv_packet_build_eth(nullptr, kDst, kSrc, 0), -1);
    EXPECT_EQ(nv_packet_build_finalize(nullptr), -1);
    EXPECT_EQ(nv_packet_build_send(nullptr), -1);
    nv_packet_build_abort(nullptr);
}

TEST_F(PacketBuilder, NoPoolOrAnEmptyOneRefusesInit) {
    nv_packet_builder builders[5];
    for (int i = 0; i < 4; i++) ASSERT_EQ(nv_packet_build_init(&builders[i], 0), 0);
    std::memset(&builders[4], 0xAB, sizeof builders[4]);
    EXPECT_EQ(nv_packet_build_init(&builders[4], 7), -1);
    EXPECT_EQ(builders[4].buffer, nullptr);
    EXPECT_EQ(builders[4].state, 0);
    for (int i = 0; i < 4; i++) nv_packet_build_abort(&builders[i]);

    g_app_conf.pktmbuf_pool = nullptr;
    EXPECT_EQ(nv_packet_build_init(&builders[0], 0), -1);
}

TEST_F(PacketBuilder, ShortTailroomRefusesTheAppendOrThePadding) {
    install_pool(128 + 40); /* 40 bytes after the headroom */
    nv_packet_builder b;
    ASSERT_EQ(nv_packet_build_init(&b, 0), 0);
    ASSERT_EQ(nv_packet_build_eth(&b, kDst, kSrc, htons(0x0800)), 0);
    ASSERT_EQ(nv_packet_build_ipv4(&b, 1, 2, 17, 64), 0);
    EXPECT_EQ(nv_packet_build_udp(&b, 1, 2), -1) << "8 bytes do not fit in the 6 left";
    EXPECT_EQ(nv_packet_build_reserve_payload(&b, 7), nullptr);
    ASSERT_NE(nv_packet_build_reserve_payload(&b, 6), nullptr);
    EXPECT_EQ(b.length, 40);
    const bytes before = contents(b.buffer);
    EXPECT_EQ(nv_packet_build_finalize(&b), -1) << "40 bytes cannot be padded to 64 without tailroom";
    EXPECT_EQ(contents(b.buffer), before);
    EXPECT_EQ(get16(before, 16), 0) << "the lengths wait for a finalize that succeeds";
    EXPECT_FALSE(b.state & NV_PACKET_BUILD_FINALIZED);
    nv_packet_build_abort(&b);

    install_pool(100); /* smaller than the usual headroom: none is kept */
    ASSERT_EQ(nv_packet_build_init(&b, 0), 0);
    EXPECT_EQ(b.buffer->data_off, 0);
    ASSERT_EQ(nv_packet_build_eth(&b, kDst, kSrc, htons(0x0800)), 0);
    EXPECT_EQ(nv_packet_build_reserve_payload(&b, 87), nullptr);
    ASSERT_NE(nv_packet_build_reserve_payload(&b, 86), nullptr);
    EXPECT_EQ(b.length, 100);
    ASSERT_EQ(nv_packet_build_finalize(&b), 0);
    EXPECT_EQ(contents(b.buffer).size(), 100u);
    nv_packet_build_abort(&b);
}

} /* namespace */
} /* namespace nv_test */
