#pragma once

/* Steps shared by the link-type parsers. Each reads only the bytes it is given and writes only
 * the record; lengths are what remains of the captured frame at that point. */

#include <cstddef>
#include <cstdint>

#include "nv/nv_packet.h"

inline uint16_t read_be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t read_be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint16_t saturate_len16(size_t length) {
    return length > NV_PACKET_LEN_MAX ? static_cast<uint16_t>(NV_PACKET_LEN_MAX) : static_cast<uint16_t>(length);
}

/* Transport header at l4 of length bytes under IP protocol; stores the protocol first. */
int parse_l4(uint8_t protocol, const uint8_t *l4, size_t length, nv_parsed_packet *out);

/* The IPv4 packet at ip with length captured bytes (at least 20). */
int parse_ipv4(const uint8_t *ip, size_t length, nv_parsed_packet *out);

/* The IPv6 packet at ip with length captured bytes. */
int parse_ipv6(const uint8_t *ip, size_t length, nv_parsed_packet *out);
