// The store's strict JSON check and top-level string member reader. Stored JSON columns come
// from renderings and from imported text; readers must not trust either, so validation is
// strict (RFC 8259 grammar, well-formed UTF-8, bounded nesting) and needs no allocation.
#include <cstring>

#include "base/hex.h"
#include "base/utf8.h"
#include "nv/nv_parquet_schema.h"

namespace {

constexpr int kMaxDepth = 128;

struct json_cursor {
    const unsigned char *p;
    const unsigned char *end;
};

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skip_blanks(json_cursor &c) {
    while (c.p < c.end && is_blank(*c.p)) c.p++;
}

bool read_hex4(const unsigned char *p, const unsigned char *end, uint32_t *out) {
    return ::read_hex4(reinterpret_cast<const char *>(p), end - p, out);
}

/* At an opening quote; leaves the cursor after the closing quote. */
bool skip_string(json_cursor &c) {
    if (c.p >= c.end || *c.p != '"') return false;
    c.p++;
    while (c.p < c.end) {
        const unsigned char ch = *c.p;
        if (ch == '"') {
            c.p++;
            return true;
        }
        if (ch < 0x20) return false;
        if (ch == '\\') {
            if (c.end - c.p < 2) return false;
            const unsigned char e = c.p[1];
            if (e == 'u') {
                unsigned v;
                if (!read_hex4(c.p + 2, c.end, &v)) return false;
                c.p += 6;
                continue;
            }
            if (std::strchr("\"\\/bfnrt", e) == nullptr || e == 0) return false;
            c.p += 2;
            continue;
        }
        c.p++;
    }
    return false;
}

bool is_digit(unsigned char ch) { return ch >= '0' && ch <= '9'; }

bool skip_number(json_cursor &c) {
    if (c.p < c.end && *c.p == '-') c.p++;
    if (c.p >= c.end) return false;
    if (*c.p == '0') {
        c.p++;
    } else if (*c.p >= '1' && *c.p <= '9') {
        while (c.p < c.end && is_digit(*c.p)) c.p++;
    } else {
        return false;
    }
    if (c.p < c.end && *c.p == '.') {
        c.p++;
        if (c.p >= c.end || !is_digit(*c.p)) return false;
        while (c.p < c.end && is_digit(*c.p)) c.p++;
    }
    if (c.p < c.end && (*c.p == 'e' || *c.p == 'E')) {
        c.p++;
        if (c.p < c.end && (*c.p == '+' || *c.p == '-')) c.p++;
        if (c.p >= c.end || !is_digit(*c.p)) return false;
        while (c.p < c.end && is_digit(*c.p)) c.p++;
    }
    return true;
}

bool skip_literal(json_cursor &c, const char *word) {
    const size_t n = std::strlen(word);
    if (static_cast<size_t>(c.end - c.p) < n || std::memcmp(c.p, word, n) != 0) return false;
    c.p += n;
    return true;
}

bool skip_value(json_cursor &c, int depth);

bool skip_container(json_cursor &c, int depth, bool object) {
    if (depth >= kMaxDepth) return false;
    const unsigned char close = object ? '}' : ']';
    c.p++;
    skip_blanks(c);
    if (c.p < c.end && *c.p == close) {
        c.p++;
        return true;
    }
    for (;;) {
        if (object) {
            if (!skip_string(c)) return false;
            skip_blanks(c);
            if (c.p >= c.end || *c.p != ':') return false;
            c.p++;
            skip_blanks(c);
        }
        if (!skip_value(c, depth + 1)) return false;
        skip_blanks(c);
        if (c.p >= c.end) return false;
        if (*c.p == ',') {
            c.p++;
            skip_blanks(c);
            continue;
        }
        if (*c.p == close) {
            c.p++;
            return true;
        }
        return false;
    }
}

bool skip_value(json_cursor &c, int depth) {
    if (c.p >= c.end) return false;
    switch (*c.p) {
    case '{': return skip_container(c, depth, true);
    case '[': return skip_container(c, depth, false);
    case '"': return skip_string(c);
    case 't': return skip_literal(c, "true");
    case 'f': return skip_literal(c, "false");
    case 'n': return skip_literal(c, "null");
    default: return skip_number(c);
    }
}

/* Decodes the already validated string [begin, end) (without quotes) into buffer. */
int decode_string(const unsigned char *p, const unsigned char *end, char *buffer, size_t size) {
    size_t n = 0;
    char piece[4];
    while (p < end) {
        size_t len = 0;
        if (*p == '\\') {
            const unsigned char e = p[1];
            if (e == 'u') {
                unsigned cp = 0;
                read_hex4(p + 2, end, &cp);
                p += 6;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned low;
                    if (end - p < 6 || p[0] != '\\' || p[1] != 'u' || !read_hex4(p + 2, end, &low) || low < 0xDC00 ||
                        low > 0xDFFF)
                        return -1;
                    p += 6;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return -1;
                }
                len = utf8_encode(cp, piece);
            } else {
                char ch = static_cast<char>(e);
                switch (e) {
                case 'b': ch = '\b'; break;
                case 'f': ch = '\f'; break;
                case 'n': ch = '\n'; break;
                case 'r': ch = '\r'; break;
                case 't': ch = '\t'; break;
                default: break;
                }
                piece[len++] = ch;
                p += 2;
            }
        } else {
            piece[len++] = static_cast<char>(*p++);
        }
        if (n + len + 1 > size) return -1;
        std::memcpy(buffer + n, piece, len);
        n += len;
    }
    buffer[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace

int nv_parquet_json_valid(const char *text, size_t length) {
    if (text == nullptr || length == 0) return 0;
    if (!utf8_is_well_formed(text, length)) return 0;
    json_cursor c{reinterpret_cast<const unsigned char *>(text),
                  reinterpret_cast<const unsigned char *>(text) + length};
    skip_blanks(c);
    if (!skip_value(c, 0)) return 0;
    skip_blanks(c);
    return c.p == c.end ? 1 : 0;
}

int nv_parquet_json_string_member(const char *text, size_t length, const char *key, char *buffer, size_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    if (text == nullptr || key == nullptr || buffer == nullptr || size == 0) return -1;
    json_cursor c{reinterpret_cast<const unsigned char *>(text),
                  reinterpret_cast<const unsigned char *>(text) + length};
    const size_t key_length = std::strlen(key);
    skip_blanks(c);
    if (c.p >= c.end || *c.p != '{') return -1;
    c.p++;
    skip_blanks(c);
    if (c.p >= c.end || *c.p == '}') return -1;
    for (;;) {
        const unsigned char *key_begin = c.p + 1;
        if (!skip_string(c)) return -1;
        const unsigned char *key_end = c.p - 1;
        skip_blanks(c);
        if (c.p >= c.end || *c.p != ':') return -1;
        c.p++;
        skip_blanks(c);
        const unsigned char *value_begin = c.p;
        if (!skip_value(c, 1)) return -1;
        if (static_cast<size_t>(key_end - key_begin) == key_length && std::memcmp(key_begin, key, key_length) == 0) {
            if (*value_begin != '"') return -1;
            const int n = decode_string(value_begin + 1, c.p - 1, buffer, size);
            if (n < 0) buffer[0] = '\0';
            return n;
        }
        skip_blanks(c);
        if (c.p >= c.end || *c.p != ',') return -1;
        c.p++;
        skip_blanks(c);
    }
}
