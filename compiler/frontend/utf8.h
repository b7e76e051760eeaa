// Strict UTF-8, decoded one code point at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 with the first code point of bytes[0..length) and its width in bytes; 0 when an
// out pointer is null, bytes is null with a nonzero length, or length >= 2^63.
// Overlong forms, surrogates, code points above U+10FFFF and truncated sequences give
// U+FFFD with width 1 (decoding resumes at the next byte); an empty span gives U+FFFD
// with width 0.
int nrc_semantics_decode_rune(const char *bytes, size_t length, uint32_t *out_cp, size_t *out_width);

#ifdef __cplusplus
}

constexpr uint32_t kNrcReplacement = 0xFFFD;

// Same rules without the argument checks, for the helpers' inner loops.
inline uint32_t nrc_utf8_decode(const unsigned char *p, size_t length, size_t *width) {
    if (length == 0) {
        *width = 0;
        return kNrcReplacement;
    }
    unsigned b0 = p[0];
    *width = 1;
    if (b0 < 0x80) return b0;
    if (b0 < 0xC2 || b0 > 0xF4) return kNrcReplacement;
    size_t need = b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    if (length < need) return kNrcReplacement;
    unsigned b1 = p[1];
    if ((b1 & 0xC0) != 0x80) return kNrcReplacement;
    if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 >= 0xA0) || (b0 == 0xF0 && b1 < 0x90) ||
        (b0 == 0xF4 && b1 >= 0x90))
        return kNrcReplacement;
    uint32_t cp;
    if (need == 2) {
        cp = (b0 & 0x1F) << 6 | (b1 & 0x3F);
    } else {
        unsigned b2 = p[2];
        if ((b2 & 0xC0) != 0x80) return kNrcReplacement;
        if (need == 3) {
            cp = (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
        } else {
            unsigned b3 = p[3];
            if ((b3 & 0xC0) != 0x80) return kNrcReplacement;
            cp = (b0 & 0x07) << 18 | (b1 & 0x3F) << 12 | (b2 & 0x3F) << 6 | (b3 & 0x3F);
        }
    }
    *width = need;
    return cp;
}

// True when bytes[0..length) is strict UTF-8 throughout.
inline bool nrc_utf8_valid(const char *bytes, size_t length) {
    auto *p = reinterpret_cast<const unsigned char *>(bytes);
    size_t i = 0;
    while (i < length) {
        size_t width;
        if (nrc_utf8_decode(p + i, length - i, &width) == kNrcReplacement && width == 1) return false;
        i += width;
    }
    return true;
}

// Writes cp (at most U+10FFFF) as UTF-8 and returns the bytes written (1 to 4).
inline size_t nrc_utf8_encode(uint32_t cp, char *out) {
    auto *o = reinterpret_cast<unsigned char *>(out);
    if (cp < 0x80) {
        o[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        o[0] = static_cast<unsigned char>(0xC0 | cp >> 6);
        o[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        o[0] = static_cast<unsigned char>(0xE0 | cp >> 12);
        o[1] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    o[0] = static_cast<unsigned char>(0xF0 | cp >> 18);
    o[1] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
    o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}
#endif
