#include "verify/abi9_literal.h"

#include <cstring>

namespace {

bool hex_letter(unsigned char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool decimal(unsigned char c) { return c >= '0' && c <= '9'; }

// Every '_' follows a digit (or the base prefix) and is followed by one; no trailing '_'.
bool separators_sound(const unsigned char *s, size_t n, unsigned base) {
    size_t i = 0;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    bool previous_digit = false;
    if (n - i >= 2 && s[i] == '0' &&
        (s[i + 1] == 'b' || s[i + 1] == 'B' || s[i + 1] == 'o' || s[i + 1] == 'O' || s[i + 1] == 'x' ||
         s[i + 1] == 'X')) {
        i += 2;
        previous_digit = true;
    }
    for (; i < n; ++i) {
        unsigned char c = s[i];
        bool is_digit = decimal(c) || (base == 16 && hex_letter(c));
        if (c == '_') {
            if (!previous_digit) return false;
            if (i + 1 >= n) return false;
            unsigned char next = s[i + 1];
            if (!(decimal(next) || (base == 16 && hex_letter(next)))) return false;
            previous_digit = false;
        } else {
            previous_digit = is_digit;
        }
    }
    return n == 0 || s[n - 1] != '_';
}

int parse_unsigned(const unsigned char *s, size_t n, unsigned bits, uint64_t *out) {
    if (n == 0 || s[0] == '+' || s[0] == '-') return NVSG_LITERAL_SYNTAX;
    unsigned base = 10;
    size_t i = 0;
    if (s[0] == '0' && n >= 3) {
        unsigned char b = s[1];
        if (b == 'b' || b == 'B') base = 2, i = 2;
        else if (b == 'o' || b == 'O') base = 8, i = 2;
        else if (b == 'x' || b == 'X') base = 16, i = 2;
        else base = 8, i = 1;
    } else if (s[0] == '0') {
        base = 8;
        i = 1;
    }
    uint64_t limit = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
    uint64_t value = 0;
    bool underscore = false;
    for (; i < n; ++i) {
        unsigned char c = s[i];
        unsigned digit;
        if (c == '_') {
            underscore = true;
            continue;
        }
        if (decimal(c)) digit = c - '0';
        else if (base == 16 && hex_letter(c)) digit = (c | 0x20) - 'a' + 10;
        else return NVSG_LITERAL_SYNTAX;
        if (digit >= base) return NVSG_LITERAL_SYNTAX;
        if (value > (limit - digit) / base) return NVSG_LITERAL_RANGE;
        value = value * base + digit;
    }
    if (underscore && !separators_sound(s, n, base)) return NVSG_LITERAL_SYNTAX;
    *out = value;
    return NVSG_LITERAL_OK;
}

}  // namespace

extern "C" int nvsg_abi9_prepare_literal(uint32_t type, uint32_t context, const char *text, size_t length,
                                         uint8_t *output, size_t *output_length) {
    if (!output || !output_length || (!text && length != 0)) return NVSG_LITERAL_INTERNAL;
    std::memset(output, 0, 24);
    if (context != NVSG_LITERAL_FIELD && context != NVSG_LITERAL_KV) return NVSG_LITERAL_INTERNAL;
    unsigned bits;
    switch (type) {
    case NVSG_LITERAL_U8: bits = 8; break;
    case NVSG_LITERAL_U16: bits = 16; break;
    case NVSG_LITERAL_U32: bits = 32; break;
    case NVSG_LITERAL_U64: bits = 64; break;
    default: return NVSG_LITERAL_INTERNAL;
    }
    uint64_t value = 0;
    int rc = parse_unsigned(reinterpret_cast<const unsigned char *>(text), length, bits, &value);
    if (rc != NVSG_LITERAL_OK) return rc;
    size_t width = bits / 8;
    for (size_t i = 0; i < width; ++i) output[i] = static_cast<uint8_t>(value >> (8 * i));
    *output_length = width;
    return NVSG_LITERAL_OK;
}
