#include <cstring>

#include "api/api_json.h"
#include "api/pages/page_bytes.h"

namespace {

bool lower_hex(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool uuid_shape(const uint8_t *p)
{
    for (size_t i = 0; i < 36; ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? p[i] != '-' : !lower_hex(p[i])) return false;
    }
    return true;
}

} // namespace

bool page_zero(const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

bool page_magic(const uint8_t *p, const char magic[5]) { return memcmp(p, magic, 4) == 0; }

int page_hex_field(const uint8_t *p, size_t n)
{
    if (page_zero(p, n)) return PAGE_FIELD_ABSENT;
    for (size_t i = 0; i < n; ++i)
        if (!lower_hex(p[i])) return PAGE_FIELD_BAD;
    return PAGE_FIELD_PRESENT;
}

int page_uuid_field(const uint8_t *p)
{
    if (page_zero(p, 36)) return PAGE_FIELD_ABSENT;
    return uuid_shape(p) ? PAGE_FIELD_PRESENT : PAGE_FIELD_BAD;
}

bool page_hex_text(const char *text, size_t n)
{
    if (!text || strlen(text) != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (!lower_hex(uint8_t(text[i]))) return false;
    return true;
}

bool page_uuid_text(const char *text)
{
    return text && strlen(text) == 36 && uuid_shape(reinterpret_cast<const uint8_t *>(text));
}

bool page_reason_field(const uint8_t *p, size_t n, size_t length)
{
    if (length > n) return false;
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = p[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return page_zero(p + length, n - length);
}

bool page_utf8(const uint8_t *p, size_t n)
{
    return memchr(p, 0, n) == nullptr && nv_api_utf8_valid(p, n);
}

void page_copy_field(char *out, const uint8_t *p, size_t n)
{
    if (page_zero(p, n)) {
        out[0] = '\0';
        return;
    }
    memcpy(out, p, n);
    out[n] = '\0';
}
