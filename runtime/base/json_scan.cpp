#include "base/json_scan.h"

#include <cstring>

#include "base/hex.h"
#include "base/utf8.h"

namespace {

bool is_digit(unsigned char ch) { return ch >= '0' && ch <= '9'; }

bool read_hex4(const unsigned char *p, const unsigned char *end, uint32_t *out) {
    return ::read_hex4(reinterpret_cast<const char *>(p), end - p, out);
}

bool skip_literal(json_cursor &c, const char *word) {
    const size_t n = std::strlen(word);
    if (static_cast<size_t>(c.end - c.p) < n || std::memcmp(c.p, word, n) != 0) return false;
    c.p += n;
    return true;
}

bool skip_container(json_cursor &c, int depth_left, bool object) {
    if (depth_left <= 0) return false;
    const unsigned char close = object ? '}' : ']';
    c.p++;
    json_skip_spaces(c);
    if (c.p < c.end && *c.p == close) {
        c.p++;
        return true;
    }
    for (;;) {
        if (object) {
            if (!json_skip_string(c)) return false;
            json_skip_spaces(c);
            if (c.p >= c.end || *c.p != ':') return false;
            c.p++;
            json_skip_spaces(c);
        }
        if (!json_skip_value(c, depth_left - 1)) return false;
        json_skip_spaces(c);
        if (c.p >= c.end) return false;
        if (*c.p == ',') {
            c.p++;
            json_skip_spaces(c);
            continue;
        }
        if (*c.p == close) {
            c.p++;
            return true;
        }
        return false;
    }
}

} /* namespace */

const unsigned char *json_number_end(const unsigned char *p, const unsigned char *end) {
    if (p < end && *p == '-') p++;
    if (p >= end) return nullptr;
    if (*p == '0') {
        p++;
    } else if (*p >= '1' && *p <= '9') {
        while (p < end && is_digit(*p)) p++;
    } else {
        return nullptr;
    }
    if (p < end && *p == '.') {
        p++;
        if (p >= end || !is_digit(*p)) return nullptr;
        while (p < end && is_digit(*p)) p++;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        p++;
        if (p < end && (*p == '+' || *p == '-')) p++;
        if (p >= end || !is_digit(*p)) return nullptr;
        while (p < end && is_digit(*p)) p++;
    }
    return p;
}

bool json_skip_string(json_cursor &c) {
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
                uint32_t v;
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

bool json_skip_value(json_cursor &c, int depth_left) {
    if (c.p >= c.end) return false;
    switch (*c.p) {
    case '{': return skip_container(c, depth_left, true);
    case '[': return skip_container(c, depth_left, false);
    case '"': return json_skip_string(c);
    case 't': return skip_literal(c, "true");
    case 'f': return skip_literal(c, "false");
    case 'n': return skip_literal(c, "null");
    default: {
        const unsigned char *after = json_number_end(c.p, c.end);
        if (after == nullptr) return false;
        c.p = after;
        return true;
    }
    }
}

bool json_decode_escape(const unsigned char *p, const unsigned char *end, uint32_t *cp, size_t *span) {
    if (end - p < 2) return false;
    const unsigned char e = p[1];
    *span = 2;
    switch (e) {
    case '"':
    case '\\':
    case '/': *cp = e; return true;
    case 'b': *cp = '\b'; return true;
    case 'f': *cp = '\f'; return true;
    case 'n': *cp = '\n'; return true;
    case 'r': *cp = '\r'; return true;
    case 't': *cp = '\t'; return true;
    case 'u': break;
    default: return false;
    }
    uint32_t v;
    if (!read_hex4(p + 2, end, &v)) return false;
    *span = 6;
    if (v >= 0xDC00 && v <= 0xDFFF) return false;
    if (v >= 0xD800 && v <= 0xDBFF) {
        const unsigned char *q = p + 6;
        uint32_t low;
        if (end - q < 6 || q[0] != '\\' || q[1] != 'u' || !read_hex4(q + 2, end, &low) || low < 0xDC00 || low > 0xDFFF)
            return false;
        *span = 12;
        v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
    }
    *cp = v;
    return true;
}

int json_decode_string(const unsigned char *p, const unsigned char *end, char *buffer, size_t size) {
    size_t n = 0;
    char piece[4];
    while (p < end) {
        size_t len = 0;
        if (*p == '\\') {
            uint32_t cp;
            size_t span;
            if (!json_decode_escape(p, end, &cp, &span)) return -1;
            p += span;
            len = utf8_encode(cp, piece);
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
