#include <cstring>

#include "flow/packet_parse.h"

namespace {

constexpr uint16_t kEtherIpv4 = 0x0800, kEtherIpv6 = 0x86dd, kEtherVlan = 0x8100;

enum LinkType : int {
    kLinkNull = 0, /* BSD loopback: address family in the capturing host's byte order */
    kLinkEthernet = 1, /* also Linux loopback */
    kLinkRaw = 12, /* raw IP as the capture library reports it */
    kLinkRawFile = 101, /* raw IP as capture files record it */
    kLinkLinuxSll = 113, /* Linux cooked capture (the "any" device) */
    kLinkLinuxSll2 = 276,
};

void start_record(nv_parsed_packet *out, size_t captured) {
    std::memset(out, 0, sizeof *out);
    out->pkt_len = saturate_len16(captured);
}

int parse_by_ethertype(uint16_t ethertype, const uint8_t *ip, size_t length, nv_parsed_packet *out) {
    if (ethertype == kEtherIpv4) return parse_ipv4(ip, length, out);
    if (ethertype == kEtherIpv6) return parse_ipv6(ip, length, out);
    return -1;
}

int parse_raw_ip(const uint8_t *ip, size_t length, nv_parsed_packet *out) {
    if ((ip[0] & 0xd0) != 0x40) return -1; /* only versions 4 and 6 fit this pattern */
    return (ip[0] >> 4) == 4 ? parse_ipv4(ip, length, out) : parse_ipv6(ip, length, out);
}

/* Ethernet header with at most one 802.1Q tag; the source hardware address is kept either way.
 * Returns the header length and the EtherType, or 0 for a frame that carries no IP. */
size_t ethernet_header(const uint8_t *frame, nv_parsed_packet *out, uint16_t *ethertype) {
    std::memcpy(out->src_mac, frame + 6, 6);
    *ethertype = read_be16(frame + 12);
    if (*ethertype != kEtherVlan) return 14;
    *ethertype = read_be16(frame + 16);
    return 18;
}

} /* namespace */

int nv_parse_packet_linktype(const uint8_t *frame, uint32_t captured_len, int link_type, nv_parsed_packet *out) {
    if (out == nullptr) return -1;
    start_record(out, captured_len);
    if (frame == nullptr) return -1;
    const size_t length = captured_len;

    switch (link_type) {
    case kLinkNull: {
        if (length < 24) return -1;
        uint32_t family;
        std::memcpy(&family, frame, sizeof family);
        if (family == 2) return parse_ipv4(frame + 4, length - 4, out);
        if (family == 10 || family == 30) return parse_ipv6(frame + 4, length - 4, out);
        return parse_raw_ip(frame + 4, length - 4, out);
    }
    case kLinkEthernet: {
        if (length < 34) return -1;
        uint16_t ethertype = 0;
        size_t header = ethernet_header(frame, out, &ethertype);
        return parse_by_ethertype(ethertype, frame + header, length - header, out);
    }
    case kLinkRaw:
    case kLinkRawFile:
        if (length < 20) return -1;
        return parse_raw_ip(frame, length, out);
    case kLinkLinuxSll:
        if (length < 36) return -1;
        return parse_by_ethertype(read_be16(frame + 14), frame + 16, length - 16, out);
    case kLinkLinuxSll2:
        if (length < 40) return -1;
        return parse_by_ethertype(read_be16(frame), frame + 20, length - 20, out);
    default: return -1;
    }
}

int nv_parse_packet(const uint8_t *frame, uint32_t length, nv_parsed_packet *out) {
    if (out == nullptr) return -1;
    start_record(out, length);
    if (frame == nullptr || length < 34) return -1;
    uint16_t ethertype = 0;
    size_t header = ethernet_header(frame, out, &ethertype);
    if (ethertype != kEtherIpv4) return -1;
    /* Same IPv4 step as the link-type parser: Ethernet padding must not reach plug-ins as payload. */
    return parse_ipv4(frame + header, length - header, out);
}
