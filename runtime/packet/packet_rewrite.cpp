/*
 * In-place rewrites of a frame's IPv4 addresses and Ethernet destination, and forwarding.
 * A rewrite checks the whole frame before it writes a byte, so a refused one changes nothing.
 */
#include <cstring>

#include "nv/nv_packet_view.h"
#include "nv/nv_rt.h"
#include "nv/rte_mbuf.h"
#include "packet/ip_checksum.h"

namespace {

constexpr uint16_t kEthernetHeader = 14;
constexpr uint16_t kIpv4MinHeader = 20;
constexpr uint16_t kTcpHeader = 20;
constexpr uint16_t kUdpHeader = 8;
constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;

/* The frame's bytes when it is one segment of at least minimum bytes. */
uint8_t *single_segment(const nv_packet_io *io, uint16_t minimum) {
    if (io == nullptr || io->frame == nullptr) return nullptr;
    rte_mbuf *frame = io->frame;
    if (frame->nb_segs != 1 || frame->buf_addr == nullptr || frame->data_len < minimum) return nullptr;
    return static_cast<uint8_t *>(frame->buf_addr) + frame->data_off;
}

uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

/* The IPv4 header of an unfragmented IPv4 frame whose transport header (TCP, UDP) is whole;
 * header_length receives the IPv4 header's length. */
uint8_t *rewritable_ipv4(const nv_packet_io *io, uint16_t *header_length) {
    uint8_t *frame = single_segment(io, kEthernetHeader + kIpv4MinHeader);
    if (frame == nullptr || get16(frame + 12) != 0x0800) return nullptr;
    uint8_t *ip = frame + kEthernetHeader;
    const uint16_t h = static_cast<uint16_t>((ip[0] & 0x0F) * 4);
    if ((ip[0] >> 4) != 4 || h < kIpv4MinHeader) return nullptr;
    const uint16_t data_len = io->frame->data_len;
    if (data_len < kEthernetHeader + h || get16(ip + 2) < h) return nullptr;
    if ((get16(ip + 6) & 0x3FFF) != 0) return nullptr; /* more fragments, or an offset */
    if (ip[9] == kTcp && data_len < kEthernetHeader + h + kTcpHeader) return nullptr;
    if (ip[9] == kUdp && data_len < kEthernetHeader + h + kUdpHeader) return nullptr;
    *header_length = h;
    return ip;
}

int rewrite_ipv4_address(nv_packet_io *io, uint32_t address, size_t field) {
    uint16_t h = 0;
    uint8_t *ip = rewritable_ipv4(io, &h);
    if (ip == nullptr) return -1;
    uint8_t before[4];
    uint8_t after[4];
    std::memcpy(before, ip + field, 4);
    std::memcpy(after, &address, 4);
    std::memcpy(ip + field, after, 4);
    put16(ip + 10, ip_checksum_adjust4(get16(ip + 10), before, after));
    uint8_t *l4 = ip + h;
    if (ip[9] == kTcp) {
        put16(l4 + 16, ip_checksum_adjust4(get16(l4 + 16), before, after));
    } else if (ip[9] == kUdp && get16(l4 + 6) != 0) {
        const uint16_t check = ip_checksum_adjust4(get16(l4 + 6), before, after);
        put16(l4 + 6, check != 0 ? check : 0xFFFF); /* 0 on the wire would mean "no checksum" */
    }
    return 0;
}

} /* namespace */

int nv_packet_rewrite_ipv4_src(nv_packet_io *io, uint32_t address) { return rewrite_ipv4_address(io, address, 12); }

int nv_packet_rewrite_ipv4_dst(nv_packet_io *io, uint32_t address) { return rewrite_ipv4_address(io, address, 16); }

int nv_packet_rewrite_eth_dst(nv_packet_io *io, const uint8_t mac[6]) {
    uint8_t *frame = single_segment(io, kEthernetHeader);
    if (frame == nullptr || mac == nullptr) return -1;
    std::memcpy(frame, mac, 6);
    return 0;
}

int nv_packet_forward(nv_packet_io *io, uint16_t port) {
    if (io == nullptr || io->frame == nullptr) return -1;
    rte_mbuf *frame = io->frame;
    /* The frame belongs to the port or is released now; a later call must not reach it. */
    io->frame = nullptr;
    if (nv_tx_burst(port, io->queue_id, &frame, 1) == 0) rte_pktmbuf_free(frame);
    return 2;
}
