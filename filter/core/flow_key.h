// Flow keys: the fixed-width value every flow table of the filter is indexed by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace nv::filter {

// An IPv4 or IPv6 address as two big-endian halves; the version comes from the key.
struct PackedAddress {
    uint64_t hi = 0;
    uint64_t lo = 0;

    PackedAddress() = default;
    PackedAddress(uint64_t hi_, uint64_t lo_) : hi(hi_), lo(lo_) {}

    static std::optional<PackedAddress> fromString(const std::string& text, int version);
    std::string string(int version) const;

    friend bool operator==(const PackedAddress&, const PackedAddress&) = default;
};

struct PackedFlowKey {
    static constexpr uint16_t anyICMPType = 0xFFFF;

    uint8_t version = 0;
    uint8_t proto = 0;
    uint64_t aHi = 0;
    uint64_t aLo = 0;
    uint16_t aPort = 0;
    uint64_t bHi = 0;
    uint64_t bLo = 0;
    uint16_t bPort = 0;
    uint16_t icmpType = anyICMPType;

    // Canonical order puts the smaller endpoint by (hi, lo, port) first; `second` says
    // whether the endpoints were exchanged to get there.
    std::pair<PackedFlowKey, bool> canonical() const;
    PackedFlowKey reversed() const;
    std::string description() const;
    // The one word the tables hash: the nine fields premixed with three multiplications.
    uint64_t premixed() const;

    friend bool operator==(const PackedFlowKey&, const PackedFlowKey&) = default;
};

// Finishes the premixed word with a per-process seed, so table layouts cannot be steered
// from outside by choosing addresses.
struct PackedFlowKeyHash {
    size_t operator()(const PackedFlowKey& key) const noexcept;
    static uint64_t mix(uint64_t word) noexcept;
};

// A key as a request states it: addresses as text, numbers not yet checked.
struct FlowKey {
    int64_t version = 0;
    int64_t proto = 0;
    std::string src;
    int64_t sport = 0;
    std::string dst;
    int64_t dport = 0;
    std::optional<int64_t> icmpType;

    std::optional<PackedFlowKey> packed() const;
    size_t hash() const;

    friend bool operator==(const FlowKey&, const FlowKey&) = default;
};

}  // namespace nv::filter

template <>
struct std::hash<nv::filter::PackedAddress> {
    size_t operator()(const nv::filter::PackedAddress& a) const noexcept;
};
template <>
struct std::hash<nv::filter::FlowKey> {
    size_t operator()(const nv::filter::FlowKey& k) const noexcept { return k.hash(); }
};
