#include "filter/core/packet_parser.h"

#include <cstring>

namespace nv::filter {

namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint64_t be64(const uint8_t* p) { return (uint64_t{be32(p)} << 32) | be32(p + 4); }

// Ports, ICMP type and the UDP/TCP details behind a transport header at h, every read
// bounded by limit.
void readTransport(ParsedPacket& out, const uint8_t* bytes, int64_t h, int64_t limit) {
    const uint8_t proto = out.key.proto;
    if (proto == 6 || proto == 17) {
        if (limit >= h + 4) {
            out.key.aPort = be16(bytes + h);
            out.key.bPort = be16(bytes + h + 2);
        }
    }
    if (proto == 17 && limit >= h + 8) {
        out.payloadLength = out.ipLength - h - 8;
        if (limit >= h + 9) out.udpFirstByte = bytes[h + 8];
        if (limit >= h + 13) out.udpVersion = be32(bytes + h + 9);
    }
    if (proto == 6 && limit >= h + 14) {
        out.tcpFlags = bytes[h + 13];
        out.tcpFlagsKnown = true;
        const uint8_t offsetByte = bytes[h + 12];
        const int64_t t = (offsetByte >> 4) * 4;
        if (out.ipLength >= h + t && offsetByte >= 0x50) out.payloadLength = out.ipLength - h - t;
    }
}

}  // namespace

std::optional<Framing> framingFromRaw(int raw) {
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<Framing>(raw);
}

std::optional<InterfaceKind> interfaceKindFromRaw(int raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<InterfaceKind>(raw);
}

InterfaceKind expectedKind(uint8_t linkType) {
    switch (linkType) {
        case 6: case 7: case 71: case 135: case 136: case 209: return InterfaceKind::ethernetLike;
        case 24: return InterfaceKind::loopback;
        case 255: return InterfaceKind::cellular;
        default: return InterfaceKind::other;
    }
}

std::optional<Framing> unambiguousFraming(InterfaceKind kind) {
    switch (kind) {
        case InterfaceKind::ethernetLike: return Framing::ethernet;
        case InterfaceKind::loopback: return Framing::afHeader;
        case InterfaceKind::cellular: return Framing::rawIP;
        case InterfaceKind::other: break;
    }
    return std::nullopt;
}

std::optional<Framing> LinkFraming::framing(uint8_t interfaceType) {
    switch (interfaceType) {
        case 6: case 7: case 71: case 135: case 136: case 209: return Framing::ethernet;
        case 24: return Framing::afHeader;
        case 1: case 23: case 55: case 57: case 255: return Framing::rawIP;
        default: return std::nullopt;
    }
}

bool ParsedPacket::isQUICInitial() const {
    if ((udpFirstByte & 0x80) == 0 || udpVersion == 0) return false;
    const int type = (udpFirstByte >> 4) & 3;
    return type == (udpVersion == PacketParser::quicVersion2 ? 1 : 0);
}

bool PacketParser::alwaysPassesICMPv6(uint8_t type) { return (type >= 130 && type <= 137) || type == 143; }

std::optional<ParsedPacket> PacketParser::parse(const uint8_t* bytes, size_t length, Framing framing) {
    std::optional<ParsedPacket> out;
    switch (framing) {
        case Framing::rawIP: {
            if (length < 20) return std::nullopt;
            const int v = bytes[0] >> 4;
            if (v == 6)
                out = ipv6(bytes, length);
            else if (v == 4)
                out = ipv4(bytes, length);
            break;
        }
        case Framing::ethernet: {
            if (length < 34) return std::nullopt;
            const uint16_t type = be16(bytes + 12);
            if (type == 0x0800)
                out = ip(bytes + 14, length - 14, 4);
            else if (type == 0x86DD)
                out = ip(bytes + 14, length - 14, 6);
            else if (type == 0x8100 && length >= 38) {
                const uint16_t inner = be16(bytes + 16);
                if (inner == 0x0800)
                    out = ip(bytes + 18, length - 18, 4);
                else if (inner == 0x86DD)
                    out = ip(bytes + 18, length - 18, 6);
            }
            break;
        }
        case Framing::afHeader: {
            if (length < 24) return std::nullopt;
            uint32_t family;
            std::memcpy(&family, bytes, sizeof family);
            const int v = bytes[4] >> 4;
            if (family == 2 && v == 4)
                out = ipv4(bytes + 4, length - 4);
            else if (family == 30 && v == 6)
                out = ipv6(bytes + 4, length - 4);
            break;
        }
    }
    if (out) out->framing = framing;
    return out;
}

std::optional<ParsedPacket> PacketParser::ip(const uint8_t* bytes, size_t length, int expect) {
    if (length < 20) return std::nullopt;
    const int v = bytes[0] >> 4;
    if (expect != 0 && expect != v) return std::nullopt;
    if (v == 6) return ipv6(bytes, length);
    if (v == 4) return ipv4(bytes, length);
    return std::nullopt;
}

std::optional<ParsedPacket> PacketParser::ipv4(const uint8_t* bytes, size_t length) {
    if (length < 20) return std::nullopt;
    const int64_t len = static_cast<int64_t>(length);
    const int64_t h = (bytes[0] & 0x0F) * 4;
    if (h < 20 || h > len) return std::nullopt;
    int64_t total = be16(bytes + 2);
    if (total == 0) total = len;
    if (total < h) return std::nullopt;
    const int64_t limit = total < len ? total : len;

    ParsedPacket out;
    out.ipLength = total;
    out.key.version = 4;
    out.key.proto = bytes[9];
    out.key.aLo = be32(bytes + 12);
    out.key.bLo = be32(bytes + 16);
    const int fragmentOffset = (bytes[6] & 0x1F) * 256 + bytes[7];
    if (fragmentOffset != 0) {
        out.laterFragment = true;
        return out;
    }
    if (out.key.proto == 1 && limit > h) out.key.icmpType = bytes[h];
    readTransport(out, bytes, h, limit);
    return out;
}

std::optional<ParsedPacket> PacketParser::ipv6(const uint8_t* bytes, size_t length) {
    if (length < 40) return std::nullopt;
    const int64_t len = static_cast<int64_t>(length);
    const int64_t payload = be16(bytes + 4);
    const int64_t ipLength = payload == 0 ? len : payload + 40;
    const int64_t limit = ipLength < len ? ipLength : len;

    ParsedPacket out;
    out.ipLength = ipLength;
    out.key.version = 6;
    out.key.aHi = be64(bytes + 8);
    out.key.aLo = be64(bytes + 16);
    out.key.bHi = be64(bytes + 24);
    out.key.bLo = be64(bytes + 32);

    int next = bytes[6];
    int64_t offset = 40;
    bool firstPart = true;
    for (int walked = 0; walked < maxIPv6ExtensionHeaders; walked++) {
        if (next == 0 || next == 43 || next == 60) {
            if (limit < offset + 2) break;
            const int64_t grow = bytes[offset + 1] * 8 + 8;
            next = bytes[offset];
            offset += grow;
        } else if (next == 51) {
            if (limit < offset + 2) break;
            const int64_t grow = bytes[offset + 1] * 4 + 8;
            next = bytes[offset];
            offset += grow;
        } else if (next == 44) {
            if (limit < offset + 8) break;
            if (bytes[offset + 2] != 0 || (bytes[offset + 3] & 0xF8) != 0) firstPart = false;
            next = bytes[offset];
            offset += 8;
        } else {
            break;
        }
    }
    out.key.proto = static_cast<uint8_t>(next);
    if (!firstPart) {
        out.laterFragment = true;
        return out;
    }
    const int64_t h = offset;
    if (next == 58 && limit >= h + 1) {
        out.key.icmpType = bytes[h];
        out.alwaysPass = alwaysPassesICMPv6(bytes[h]);
    }
    readTransport(out, bytes, h, limit);
    return out;
}

}  // namespace nv::filter
