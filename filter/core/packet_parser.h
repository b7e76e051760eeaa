// Packet parser: link framing, IPv4/IPv6 headers with the extension-header walk, and as
// much of the transport header as the packet holds. Pure functions, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "filter/core/flow_key.h"

namespace nv::filter {

enum class Framing : uint8_t { rawIP = 0, ethernet = 1, afHeader = 2 };

std::optional<Framing> framingFromRaw(int raw);

enum class InterfaceKind : uint8_t { ethernetLike = 0, loopback = 1, cellular = 2, other = 3 };

std::optional<InterfaceKind> interfaceKindFromRaw(int raw);
// The kind an interface-type number implies.
InterfaceKind expectedKind(uint8_t linkType);
// The framing the kind alone implies.
std::optional<Framing> unambiguousFraming(InterfaceKind kind);

struct LinkFraming {
    static std::optional<Framing> framing(uint8_t interfaceType);
};

struct TCPFlag {
    static constexpr uint8_t fin = 0x01;
    static constexpr uint8_t syn = 0x02;
    static constexpr uint8_t rst = 0x04;
    static constexpr uint8_t ack = 0x10;
    // Of SYN, RST and ACK exactly SYN is set.
    static constexpr bool opensConnection(uint8_t flags) { return (flags & 0x16) == 0x02; }
};

struct ParsedPacket {
    PackedFlowKey key;
    int64_t ipLength = 0;
    Framing framing = Framing::rawIP;
    bool alwaysPass = false;
    uint8_t tcpFlags = 0;
    bool tcpFlagsKnown = false;
    int64_t payloadLength = 0;
    uint8_t udpFirstByte = 0;
    uint32_t udpVersion = 0;
    bool laterFragment = false;

    ParsedPacket() = default;
    ParsedPacket(PackedFlowKey k, int64_t ipLen, Framing f, bool pass = false, uint8_t flags = 0,
                 int64_t payload = 0, uint8_t firstByte = 0, uint32_t version = 0, bool later = false)
        : key(k), ipLength(ipLen), framing(f), alwaysPass(pass), tcpFlags(flags), payloadLength(payload),
          udpFirstByte(firstByte), udpVersion(version), laterFragment(later) {}

    // A QUIC long-header Initial: high bit set, a version, and the Initial type bits of
    // that version (1 for QUIC version 2, 0 for any other).
    bool isQUICInitial() const;

    friend bool operator==(const ParsedPacket&, const ParsedPacket&) = default;
};

struct PacketParser {
    static constexpr int maxIPv6ExtensionHeaders = 32;
    static constexpr uint32_t quicVersion2 = 0x6B3343CF;

    static std::optional<ParsedPacket> parse(const uint8_t* bytes, size_t length, Framing framing);
    static std::optional<ParsedPacket> ip(const uint8_t* bytes, size_t length, int expect);
    static std::optional<ParsedPacket> ipv4(const uint8_t* bytes, size_t length);
    static std::optional<ParsedPacket> ipv6(const uint8_t* bytes, size_t length);
    static bool alwaysPassesICMPv6(uint8_t type);
};

}  // namespace nv::filter
