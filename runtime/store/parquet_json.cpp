/* The store's strict JSON check and top-level string member reader. Stored JSON columns come
 * from renderings and from imported text; readers must not trust either, so validation is
 * strict (RFC 8259 grammar, well-formed UTF-8, bounded nesting) and needs no allocation. */
#include <cstring>

#include "base/json_scan.h"
#include "base/utf8.h"
#include "nv/nv_parquet_schema.h"

/* Nesting bound for a whole stored value; a member's value sits one level down. */
constexpr int kMaxDepth = 128;

int nv_parquet_json_valid(const char *text, size_t length) {
    if (text == nullptr || length == 0) return 0;
    if (!utf8_is_well_formed(text, length)) return 0;
    json_cursor c{reinterpret_cast<const unsigned char *>(text),
                  reinterpret_cast<const unsigned char *>(text) + length};
    json_skip_spaces(c);
    if (!json_skip_value(c, kMaxDepth)) return 0;
    json_skip_spaces(c);
    return c.p == c.end ? 1 : 0;
}

int nv_parquet_json_string_member(const char *text, size_t length, const char *key, char *buffer, size_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    if (text == nullptr || key == nullptr || buffer == nullptr || size == 0) return -1;
    json_cursor c{reinterpret_cast<const unsigned char *>(text),
                  reinterpret_cast<const unsigned char *>(text) + length};
    const size_t key_length = std::strlen(key);
    json_skip_spaces(c);
    if (c.p >= c.end || *c.p != '{') return -1;
    c.p++;
    json_skip_spaces(c);
    if (c.p >= c.end || *c.p == '}') return -1;
    for (;;) {
        const unsigned char *key_begin = c.p + 1;
        if (!json_skip_string(c)) return -1;
        const unsigned char *key_end = c.p - 1;
        json_skip_spaces(c);
        if (c.p >= c.end || *c.p != ':') return -1;
        c.p++;
        json_skip_spaces(c);
        const unsigned char *value_begin = c.p;
        if (!json_skip_value(c, kMaxDepth - 1)) return -1;
        if (static_cast<size_t>(key_end - key_begin) == key_length && std::memcmp(key_begin, key, key_length) == 0) {
            if (*value_begin != '"') return -1;
            const int n = json_decode_string(value_begin + 1, c.p - 1, buffer, size);
            if (n < 0) buffer[0] = '\0';
            return n;
        }
        json_skip_spaces(c);
        if (c.p >= c.end || *c.p != ',') return -1;
        c.p++;
        json_skip_spaces(c);
    }
}
