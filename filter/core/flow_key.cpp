#include "filter/core/flow_key.h"

#include <arpa/inet.h>

#include <cstring>
#include <random>

namespace nv::filter {

namespace {

uint64_t readBig64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = (v << 8) | p[i];
    return v;
}

void writeBig64(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; i--) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

uint64_t processSeed() {
    static const uint64_t seed = [] {
        std::random_device rd;
        return (static_cast<uint64_t>(rd()) << 32) ^ rd();
    }();
    return seed;
}

// Combines like boost's hash_combine over 64 bits.
size_t combine(size_t h, uint64_t v) {
    return h ^ (PackedFlowKeyHash::mix(v) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2));
}

}  // namespace

std::optional<PackedAddress> PackedAddress::fromString(const std::string& text, int version) {
    if (version == 6) {
        uint8_t b[16];
        if (inet_pton(AF_INET6, text.c_str(), b) != 1) return std::nullopt;
        return PackedAddress(readBig64(b), readBig64(b + 8));
    }
    if (version == 4) {
        uint8_t b[4];
        if (inet_pton(AF_INET, text.c_str(), b) != 1) return std::nullopt;
        return PackedAddress(0, (uint64_t{b[0]} << 24) | (uint64_t{b[1]} << 16) | (uint64_t{b[2]} << 8) | b[3]);
    }
    return std::nullopt;
}

std::string PackedAddress::string(int version) const {
    char buf[46] = {};
    if (version == 4) {
        uint8_t b[4] = {static_cast<uint8_t>(lo >> 24), static_cast<uint8_t>(lo >> 16),
                        static_cast<uint8_t>(lo >> 8), static_cast<uint8_t>(lo)};
        inet_ntop(AF_INET, b, buf, sizeof buf);
    } else {
        uint8_t b[16];
        writeBig64(b, hi);
        writeBig64(b + 8, lo);
        inet_ntop(AF_INET6, b, buf, sizeof buf);
    }
    return std::string(buf, strnlen(buf, sizeof buf));
}

std::pair<PackedFlowKey, bool> PackedFlowKey::canonical() const {
    bool aFirst;
    if (aHi != bHi)
        aFirst = aHi < bHi;
    else if (aLo != bLo)
        aFirst = aLo < bLo;
    else
        aFirst = !(bPort < aPort);
    if (aFirst) return {*this, false};
    return {reversed(), true};
}

PackedFlowKey PackedFlowKey::reversed() const {
    PackedFlowKey r = *this;
    r.aHi = bHi;
    r.aLo = bLo;
    r.aPort = bPort;
    r.bHi = aHi;
    r.bLo = aLo;
    r.bPort = aPort;
    return r;
}

std::string PackedFlowKey::description() const {
    std::string out = "v" + std::to_string(version) + " proto " + std::to_string(proto) + " ";
    out += PackedAddress(aHi, aLo).string(version) + ":" + std::to_string(aPort);
    out += " -> " + PackedAddress(bHi, bLo).string(version) + ":" + std::to_string(bPort);
    if (icmpType != anyICMPType) out += " icmp_type " + std::to_string(icmpType);
    return out;
}

uint64_t PackedFlowKey::premixed() const {
    uint64_t m = (aHi * 0x9E3779B97F4A7C15ULL) ^ aLo ^ bLo;
    m *= 0xBF58476D1CE4E5B9ULL;
    m ^= bHi;
    m *= 0x94D049BB133111EBULL;
    uint64_t s = (uint64_t{aPort} << 48) | (uint64_t{bPort} << 32) | (uint64_t{icmpType} << 16) |
                 (uint64_t{proto} << 8) | version;
    return m ^ s;
}

uint64_t PackedFlowKeyHash::mix(uint64_t x) noexcept {
    // The finaliser of SplitMix64 over the seeded word.
    x ^= processSeed();
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

size_t PackedFlowKeyHash::operator()(const PackedFlowKey& key) const noexcept {
    return static_cast<size_t>(mix(key.premixed()));
}

std::optional<PackedFlowKey> FlowKey::packed() const {
    if (version != 4 && version != 6) return std::nullopt;
    if (proto < 0 || proto > 255) return std::nullopt;
    if (sport < 0 || sport > 65535) return std::nullopt;
    if (dport < 0 || dport > 65535) return std::nullopt;
    auto a = PackedAddress::fromString(src, static_cast<int>(version));
    if (!a) return std::nullopt;
    auto b = PackedAddress::fromString(dst, static_cast<int>(version));
    if (!b) return std::nullopt;
    uint16_t type = PackedFlowKey::anyICMPType;
    if (icmpType) {
        bool icmp = (version == 4 && proto == 1) || (version == 6 && proto == 58);
        if (!icmp || *icmpType < 0 || *icmpType > 255) return std::nullopt;
        type = static_cast<uint16_t>(*icmpType);
    }
    PackedFlowKey k;
    k.version = static_cast<uint8_t>(version);
    k.proto = static_cast<uint8_t>(proto);
    k.aHi = a->hi;
    k.aLo = a->lo;
    k.aPort = static_cast<uint16_t>(sport);
    k.bHi = b->hi;
    k.bLo = b->lo;
    k.bPort = static_cast<uint16_t>(dport);
    k.icmpType = type;
    return k;
}

size_t FlowKey::hash() const {
    std::hash<std::string> text;
    size_t h = 0;
    h = combine(h, static_cast<uint64_t>(version));
    h = combine(h, static_cast<uint64_t>(proto));
    h = combine(h, text(src));
    h = combine(h, static_cast<uint64_t>(sport));
    h = combine(h, text(dst));
    h = combine(h, static_cast<uint64_t>(dport));
    h = combine(h, icmpType ? 1 : 0);
    if (icmpType) h = combine(h, static_cast<uint64_t>(*icmpType));
    return h;
}

}  // namespace nv::filter

size_t std::hash<nv::filter::PackedAddress>::operator()(const nv::filter::PackedAddress& a) const noexcept {
    return nv::filter::PackedFlowKeyHash::mix(a.hi * 0x9E3779B97F4A7C15ULL ^ a.lo);
}
