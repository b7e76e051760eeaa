/* Little-endian fields and the text-field rules shared by the page codecs. */
#pragma once

#include <cstddef>
#include <cstdint>

inline uint16_t page_u16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t page_u32(const uint8_t *p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint64_t page_u64(const uint8_t *p) { return uint64_t{page_u32(p)} | (uint64_t{page_u32(p + 4)} << 32); }

inline void page_put16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void page_put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void page_put64(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool page_zero(const uint8_t *p, size_t n);
bool page_magic(const uint8_t *p, const char magic[5]);

/* A fixed-width field: all zero (absent), or completely filled; -1 when neither. */
enum { PAGE_FIELD_ABSENT = 0, PAGE_FIELD_PRESENT = 1, PAGE_FIELD_BAD = -1 };
int page_hex_field(const uint8_t *p, size_t n);
int page_uuid_field(const uint8_t *p); /* 36 bytes */
/* A filled hexadecimal field or UUID text (lowercase), NUL-terminated; also checks requests. */
bool page_hex_text(const char *text, size_t n);
bool page_uuid_text(const char *text);
/* length characters of a-z 0-9 _, then zeros up to n. */
bool page_reason_field(const uint8_t *p, size_t n, size_t length);
/* UTF-8 without NUL, overlong forms, surrogates or code points above U+10FFFF. */
bool page_utf8(const uint8_t *p, size_t n);
/* Copies a present field into a terminated text (empty when absent). */
void page_copy_field(char *out, const uint8_t *p, size_t n);
