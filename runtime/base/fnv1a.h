#pragma once

/* 32-bit FNV-1a. Flow ids, catalogue field ids and the field conditions of JSON keys are all
 * this hash, and plug-ins compute the same numbers, so the runtime has exactly one. */

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kFnv1a32Basis = 0x811C9DC5u;
inline constexpr uint32_t kFnv1a32Prime = 0x01000193u;

/* Folds bytes into a running hash that starts at kFnv1a32Basis. */
inline uint32_t fnv1a32_add(uint32_t hash, const void *bytes, size_t length) {
    const auto *p = static_cast<const unsigned char *>(bytes);
    for (size_t i = 0; i < length; ++i) {
        hash ^= p[i];
        hash *= kFnv1a32Prime;
    }
    return hash;
}

inline uint32_t fnv1a32(const char *bytes, size_t length) { return fnv1a32_add(kFnv1a32Basis, bytes, length); }
