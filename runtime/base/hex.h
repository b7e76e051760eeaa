#pragma once

#include <cstddef>
#include <cstdint>

/* The lower-case hexadecimal digit of the low four bits of v. */
inline char hex_digit_lower(unsigned v) { return "0123456789abcdef"[v & 0xFu]; }

/* Writes the two lower-case digits of b at out and returns the position after them. */
inline char *put_hex_byte(char *out, unsigned char b) {
    out[0] = hex_digit_lower(b >> 4);
    out[1] = hex_digit_lower(b);
    return out + 2;
}

/* The value of one hexadecimal digit of either case, or -1. */
inline int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* The four hexadecimal digits at text (a JSON \u escape's) as a number; false when fewer than
 * four bytes are available or one is not a digit. */
inline bool read_hex4(const char *text, ptrdiff_t available, uint32_t *out) {
    if (available < 4) return false;
    uint32_t v = 0;
    for (int k = 0; k < 4; k++) {
        const int h = hex_value(static_cast<unsigned char>(text[k]));
        if (h < 0) return false;
        v = (v << 4) | static_cast<uint32_t>(h);
    }
    *out = v;
    return true;
}
