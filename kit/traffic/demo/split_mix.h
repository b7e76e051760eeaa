#pragma once

#include <cstdint>

namespace kit {

// The SplitMix64 generator (Steele, Lea and Flood). Seeding already adds the increment once, so
// the first draw after seeding s mixes s + 2G.
struct SplitMix {
    static constexpr std::uint64_t increment = 0x9E3779B97F4A7C15ull;

    std::uint64_t state = 0;

    explicit SplitMix(std::uint64_t seed) : state(seed + increment) {}

    std::uint64_t next() {
        state += increment;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [0, 1) with 53 random bits.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // trunc(u × n) mod n, for n above 0.
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(unit() * static_cast<double>(n)) % n; }
};

} // namespace kit
