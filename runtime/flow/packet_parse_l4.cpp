#include "flow/packet_parse.h"

namespace {

constexpr uint8_t kTcp = 6, kUdp = 17, kIcmp = 1, kIcmpv6 = 58;

void set_payload(nv_parsed_packet *out, const uint8_t *start, size_t length) {
    out->payload = length > 0 ? start : nullptr;
    out->payload_len = saturate_len16(length);
}

int parse_tcp(const uint8_t *tcp, size_t length, nv_parsed_packet *out) {
    if (length < 20) return -1;
    out->src_port = read_be16(tcp);
    out->dst_port = read_be16(tcp + 2);
    out->tcp_seq = read_be32(tcp + 4);
    out->tcp_ack = read_be32(tcp + 8);
    out->tcp_flags = tcp[13] & 0x3f;
    size_t data_offset = static_cast<size_t>(tcp[12] >> 4) * 4;
    if (data_offset < 20 || data_offset > length) return 0; /* header unusable: keep the fields, no payload */
    set_payload(out, tcp + data_offset, length - data_offset);
    /* A refused publication leaves the parse as it is: plug-ins then just see no buffer. */
    (void)nv_packet_publish_packet_buffer(out, NV_PACKET_BUFFER_L4_LENGTH, nullptr, out->payload_len);
    if (out->payload_len > 0)
        (void)nv_packet_publish_packet_buffer(out, NV_PACKET_BUFFER_TCP_PAYLOAD, out->payload, out->payload_len);
    return 0;
}

int parse_udp(const uint8_t *udp, size_t length, nv_parsed_packet *out) {
    if (length < 8) return -1;
    out->src_port = read_be16(udp);
    out->dst_port = read_be16(udp + 2);
    size_t declared = read_be16(udp + 4);
    if (declared < 8) return 0;
    size_t usable = declared < length ? declared : length;
    if (usable <= 8) return 0;
    set_payload(out, udp + 8, usable - 8);
    (void)nv_packet_publish_packet_buffer(out, NV_PACKET_BUFFER_L4_LENGTH, nullptr, out->payload_len);
    (void)nv_packet_publish_packet_buffer(out, NV_PACKET_BUFFER_UDP_PAYLOAD, out->payload, out->payload_len);
    return 0;
}

} /* namespace */

int parse_l4(uint8_t protocol, const uint8_t *l4, size_t length, nv_parsed_packet *out) {
    out->proto = protocol;
    switch (protocol) {
    case kTcp: return parse_tcp(l4, length, out);
    case kUdp: return parse_udp(l4, length, out);
    case kIcmp:
    case kIcmpv6:
        if (length > 8) set_payload(out, l4 + 8, length - 8);
        return 0;
    default: return 0;
    }
}
