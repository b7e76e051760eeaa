#pragma once

#include <cstdint>
#include <string_view>

namespace kit {

// FNV-1a, 64 bits, over the bytes of the text; the empty text hashes to the offset basis.
constexpr std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

} // namespace kit
