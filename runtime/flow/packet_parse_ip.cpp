#include <cstring>

#include "flow/packet_parse.h"

namespace {

void store_address(nv_ip_addr *address, const uint8_t *bytes, size_t size, uint8_t version) {
    std::memcpy(address->addr, bytes, size);
    address->version = version;
}

} /* namespace */

int parse_ipv4(const uint8_t *ip, size_t length, nv_parsed_packet *out) {
    if (length < 20 || (ip[0] >> 4) != 4) return -1;
    size_t header = size_t{ip[0] & 0x0fu} * 4;
    if (header < 20 || header > length) return -1;
    store_address(&out->src_ip, ip + 12, 4, 4);
    store_address(&out->dst_ip, ip + 16, 4, 4);
    size_t total = read_be16(ip + 2);
    out->ip_len = static_cast<uint16_t>(total);
    out->proto = ip[9];
    if (total < header) return -1;
    /* Link-layer padding behind the datagram is not part of it. */
    size_t transport = (total < length ? total : length) - header;
    /* Only the first fragment carries the transport header; later ones start mid-payload, and
     * reading ports there would file them under a flow that does not exist. */
    if ((read_be16(ip + 6) & 0x1fffu) != 0) return 0;
    return parse_l4(ip[9], ip + header, transport, out);
}

int parse_ipv6(const uint8_t *ip, size_t length, nv_parsed_packet *out) {
    if (length < 40 || (ip[0] >> 4) != 6) return -1;
    store_address(&out->src_ip, ip + 8, 16, 6);
    store_address(&out->dst_ip, ip + 24, 16, 6);
    size_t payload_length = read_be16(ip + 4);
    out->ip_len = saturate_len16(payload_length + 40);

    size_t remaining = length - 40;
    if (payload_length < remaining) remaining = payload_length;
    const uint8_t *p = ip + 40;
    uint8_t next = ip[6];
    for (;;) {
        if (remaining < 3) return -1;
        switch (next) {
        case 0: /* hop-by-hop options */
        case 43: /* routing */
        case 60: { /* destination options */
            size_t extension = size_t{p[1]} * 8 + 8;
            if (extension > remaining) return -1;
            next = p[0];
            p += extension;
            remaining -= extension;
            break;
        }
        case 44: { /* fragment */
            if (remaining < 8) return -1;
            bool later_fragment = (read_be16(p + 2) & 0xfff8u) != 0;
            next = p[0];
            p += 8;
            remaining -= 8;
            if (later_fragment) {
                /* What follows is the middle of the payload, not a header to walk. */
                out->proto = next;
                return 0;
            }
            break;
        }
        case 6:
        case 17:
        case 58: return parse_l4(next, p, remaining, out);
        default: out->proto = next; return 0;
        }
    }
}
