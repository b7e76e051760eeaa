/*
 * A new Ethernet/IPv4/UDP frame composed in one packet buffer. Every append goes to the end of
 * the buffer's last segment and is refused when the tailroom is short; the state bits keep the
 * headers in order and refuse anything after the frame is finalized or gone.
 */
#include <cstring>

#include "nv/nv_packet_builder.h"
#include "nv/nv_rt.h"
#include "nv/rte_mbuf.h"
#include "packet/ip_checksum.h"

namespace {

constexpr uint16_t kEthernetHeader = 14;
constexpr uint16_t kIpv4Header = 20;
constexpr uint16_t kUdpHeader = 8;
constexpr uint8_t kUdp = 17;

bool has(const nv_packet_builder *b, uint8_t bits) { return (b->state & bits) == bits; }
bool has_none(const nv_packet_builder *b, uint8_t bits) { return (b->state & bits) == 0; }

rte_mbuf *last_segment(rte_mbuf *m) {
    while (m->next != nullptr) m = m->next;
    return m;
}

uint32_t tailroom(const rte_mbuf *segment) {
    const uint32_t used = static_cast<uint32_t>(segment->data_off) + segment->data_len;
    return segment->buf_len > used ? segment->buf_len - used : 0;
}

uint8_t *frame_start(const nv_packet_builder *b) {
    return static_cast<uint8_t *>(b->buffer->buf_addr) + b->buffer->data_off;
}

/* n more bytes at the end of the frame, or null when they do not fit. */
uint8_t *append(nv_packet_builder *b, uint32_t n) {
    rte_mbuf *segment = last_segment(b->buffer);
    if (n > tailroom(segment) || b->length + n > UINT16_MAX) return nullptr;
    uint8_t *at = static_cast<uint8_t *>(segment->buf_addr) + segment->data_off + segment->data_len;
    segment->data_len = static_cast<uint16_t>(segment->data_len + n);
    b->buffer->pkt_len += n;
    b->length = static_cast<uint16_t>(b->length + n);
    return at;
}

void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

} /* namespace */

int nv_packet_build_init(nv_packet_builder *b, uint16_t port) {
    if (b == nullptr) return -1;
    *b = nv_packet_builder{};
    rte_mbuf *m = nv_pktmbuf_alloc();
    if (m == nullptr) return -1;
    __atomic_store_n(&m->refcnt, static_cast<uint16_t>(1), __ATOMIC_RELAXED);
    m->nb_segs = 1;
    m->port = 0xFFFF;
    m->ol_flags = 0;
    m->pkt_len = 0;
    m->data_len = 0;
    m->next = nullptr;
    m->data_off = m->buf_len >= RTE_PKTMBUF_HEADROOM ? RTE_PKTMBUF_HEADROOM : 0;
    b->buffer = m;
    b->port = port;
    return 0;
}

int nv_packet_build_eth(nv_packet_builder *b, const uint8_t dst_mac[6], const uint8_t src_mac[6],
                        uint16_t ether_type) {
    if (b == nullptr || b->buffer == nullptr || dst_mac == nullptr || src_mac == nullptr) return -1;
    if (!has_none(b, NV_PACKET_BUILD_ETH | NV_PACKET_BUILD_FINALIZED | NV_PACKET_BUILD_FINISHED)) return -1;
    uint8_t *eth = append(b, kEthernetHeader);
    if (eth == nullptr) return -1;
    std::memcpy(eth, dst_mac, 6);
    std::memcpy(eth + 6, src_mac, 6);
    std::memcpy(eth + 12, &ether_type, 2);
    b->state |= NV_PACKET_BUILD_ETH;
    return 0;
}

int nv_packet_build_ipv4(nv_packet_builder *b, uint32_t src, uint32_t dst, uint8_t proto, uint8_t ttl) {
    if (b == nullptr || b->buffer == nullptr || !has(b, NV_PACKET_BUILD_ETH)) return -1;
    if (!has_none(b, NV_PACKET_BUILD_IPV4 | NV_PACKET_BUILD_FINALIZED | NV_PACKET_BUILD_FINISHED)) return -1;
    const uint16_t offset = b->length;
    uint8_t *ip = append(b, kIpv4Header);
    if (ip == nullptr) return -1;
    std::memset(ip, 0, kIpv4Header);
    ip[0] = 0x45;
    ip[8] = ttl;
    ip[9] = proto;
    std::memcpy(ip + 12, &src, 4);
    std::memcpy(ip + 16, &dst, 4);
    b->ipv4_offset = offset;
    b->state |= NV_PACKET_BUILD_IPV4;
    return 0;
}

int nv_packet_build_udp(nv_packet_builder *b, uint16_t src_port, uint16_t dst_port) {
    if (b == nullptr || b->buffer == nullptr || !has(b, NV_PACKET_BUILD_IPV4)) return -1;
    if (!has_none(b, NV_PACKET_BUILD_UDP | NV_PACKET_BUILD_FINALIZED | NV_PACKET_BUILD_FINISHED)) return -1;
    if (frame_start(b)[b->ipv4_offset + 9] != kUdp) return -1;
    const uint16_t offset = b->length;
    uint8_t *udp = append(b, kUdpHeader);
    if (udp == nullptr) return -1;
    std::memcpy(udp, &src_port, 2);
    std::memcpy(udp + 2, &dst_port, 2);
    std::memset(udp + 4, 0, 4);
    b->udp_offset = offset;
    b->state |= NV_PACKET_BUILD_UDP;
    return 0;
}

uint8_t *nv_packet_build_reserve_payload(nv_packet_builder *b, uint32_t n) {
    if (b == nullptr || b->buffer == nullptr || !has(b, NV_PACKET_BUILD_ETH)) return nullptr;
    if (!has_none(b, NV_PACKET_BUILD_FINALIZED | NV_PACKET_BUILD_FINISHED)) return nullptr;
    if (n == 0) return frame_start(b) + b->length;
    return append(b, n);
}

int nv_packet_build_finalize(nv_packet_builder *b) {
    if (b == nullptr || b->buffer == nullptr || !has(b, NV_PACKET_BUILD_ETH)) return -1;
    if (has(b, NV_PACKET_BUILD_FINISHED)) return -1;
    if (has(b, NV_PACKET_BUILD_FINALIZED)) return 0;
    /* Room for the padding is checked first so that a refusal leaves the frame as it was. */
    const uint16_t unpadded = b->length;
    const uint32_t padding = unpadded < NV_PACKET_BUILD_MIN_FRAME ? NV_PACKET_BUILD_MIN_FRAME - unpadded : 0;
    if (padding > tailroom(last_segment(b->buffer))) return -1;
    uint8_t *frame = frame_start(b);
    if (has(b, NV_PACKET_BUILD_UDP)) {
        put16(frame + b->udp_offset + 4, static_cast<uint16_t>(unpadded - b->udp_offset));
        put16(frame + b->udp_offset + 6, 0);
    }
    if (has(b, NV_PACKET_BUILD_IPV4)) {
        uint8_t *ip = frame + b->ipv4_offset;
        put16(ip + 2, static_cast<uint16_t>(unpadded - b->ipv4_offset));
        put16(ip + 10, 0);
        put16(ip + 10, ip_checksum(ip, static_cast<size_t>(ip[0] & 0x0F) * 4));
    }
    if (padding != 0) std::memset(append(b, padding), 0, padding);
    b->buffer->data_len = b->length;
    b->buffer->pkt_len = b->length;
    b->state |= NV_PACKET_BUILD_FINALIZED;
    return 0;
}

int nv_packet_build_send(nv_packet_builder *b) {
    if (b == nullptr || b->buffer == nullptr || !has(b, NV_PACKET_BUILD_FINALIZED) ||
        has(b, NV_PACKET_BUILD_FINISHED))
        return -1;
    rte_mbuf *frame = b->buffer;
    b->buffer = nullptr;
    b->state |= NV_PACKET_BUILD_FINISHED;
    if (nv_tx_burst(b->port, 0, &frame, 1) == 1) return 1;
    rte_pktmbuf_free(frame);
    return -1;
}

void nv_packet_build_abort(nv_packet_builder *b) {
    if (b == nullptr) return;
    if (!has(b, NV_PACKET_BUILD_FINISHED)) rte_pktmbuf_free(b->buffer);
    b->buffer = nullptr;
    b->state |= NV_PACKET_BUILD_FINISHED;
}
