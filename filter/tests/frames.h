// Builders of test packets: IPv4/IPv6 headers, extension chains, transport headers and the
// three link framings, as plain byte vectors.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace nv::filter::test {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A TCP header of `headerLength` bytes (options zero) followed by `payload` bytes.
inline Bytes tcp(uint16_t sport, uint16_t dport, uint8_t flags, size_t payload = 0, size_t headerLength = 20) {
    Bytes b(headerLength + payload, 0);
    put16(b, 0, sport);
    put16(b, 2, dport);
    b[12] = static_cast<uint8_t>((headerLength / 4) << 4);
    b[13] = flags;
    put16(b, 14, 65535);
    return b;
}

inline Bytes udp(uint16_t sport, uint16_t dport, const Bytes& payload) {
    Bytes b(8, 0);
    put16(b, 0, sport);
    put16(b, 2, dport);
    put16(b, 4, static_cast<uint16_t>(8 + payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

inline Bytes icmp(uint8_t type, uint8_t code = 0, size_t rest = 4) {
    Bytes b(4 + rest, 0);
    b[0] = type;
    b[1] = code;
    return b;
}

// A QUIC long header: first byte, version, 8-byte destination and source connection ids,
// and for Initials a zero token and a length, then padding.
inline Bytes quicLong(uint8_t first, uint32_t version, size_t pad = 24) {
    Bytes b = {first,
               static_cast<uint8_t>(version >> 24),
               static_cast<uint8_t>(version >> 16),
               static_cast<uint8_t>(version >> 8),
               static_cast<uint8_t>(version),
               8, 1, 2, 3, 4, 5, 6, 7, 8,
               8, 9, 10, 11, 12, 13, 14, 15, 16};
    if (version != 0) {
        b.push_back(0);  // token length
        b.push_back(0x40);
        b.push_back(static_cast<uint8_t>(pad));
    } else {
        // The supported versions of a version negotiation.
        for (uint8_t v : {0, 0, 0, 1, 0x6B, 0x33, 0x43, 0xCF}) b.push_back(v);
    }
    b.insert(b.end(), pad, 0);
    return b;
}

struct V4 {
    uint8_t src[4] = {192, 0, 2, 1};
    uint8_t dst[4] = {198, 51, 100, 7};
    uint8_t proto = 6;
    uint16_t fragment = 0;   // flags and offset word
    int totalLength = -1;    // -1: header + payload
    size_t headerLength = 20;
};

inline Bytes ipv4(const V4& h, const Bytes& payload) {
    Bytes b(h.headerLength, 0);
    b[0] = static_cast<uint8_t>(0x40 | (h.headerLength / 4));
    put16(b, 2, static_cast<uint16_t>(h.totalLength < 0 ? h.headerLength + payload.size() : h.totalLength));
    put16(b, 6, h.fragment);
    b[8] = 64;
    b[9] = h.proto;
    std::memcpy(&b[12], h.src, 4);
    std::memcpy(&b[16], h.dst, 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

struct V6 {
    uint8_t src[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    uint8_t dst[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    uint8_t next = 6;
    int payloadLength = -1;  // -1: the real length
};

inline Bytes ipv6(const V6& h, const Bytes& payload) {
    Bytes b(40, 0);
    b[0] = 0x60;
    put16(b, 4, static_cast<uint16_t>(h.payloadLength < 0 ? payload.size() : h.payloadLength));
    b[6] = h.next;
    b[7] = 64;
    std::memcpy(&b[8], h.src, 16);
    std::memcpy(&b[24], h.dst, 16);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// An 8-byte options header (hop-by-hop or destination options): next header, length 0, PadN.
inline Bytes optionsHeader(uint8_t next) { return {next, 0, 1, 4, 0, 0, 0, 0}; }

inline Bytes fragmentHeader(uint8_t next, uint16_t offsetWords, bool more) {
    Bytes b = {next, 0, 0, 0, 0, 0, 0, 42};
    put16(b, 2, static_cast<uint16_t>((offsetWords << 3) | (more ? 1 : 0)));
    return b;
}

inline Bytes ethernet(uint16_t etherType, const Bytes& payload) {
    Bytes b = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1, 0, 0};
    put16(b, 12, etherType);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

inline Bytes vlan(uint16_t inner, const Bytes& payload, uint16_t outer = 0x8100) {
    Bytes b = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0};
    put16(b, 12, outer);
    put16(b, 16, inner);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// The loopback framing: the family word in host order.
inline Bytes afHeader(uint32_t family, const Bytes& payload) {
    Bytes b(4);
    std::memcpy(b.data(), &family, 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

}  // namespace nv::filter::test
