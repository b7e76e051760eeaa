#include <cstdlib>
#include <cstring>

#include "api/api_json.h"

namespace {

constexpr int kMaxOpen = 1024;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned hex4(const char *p)
{
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
        char c = p[i];
        v = (v << 4) | unsigned(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
}

bool unicode_escape(const char *&p, const char *end, unsigned *cp)
{
    if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return false;
    for (int i = 2; i < 6; ++i)
        if (!is_hex(p[i])) return false;
    *cp = hex4(p + 2);
    p += 6;
    return true;
}

/* A well-formed string at p (which holds the opening quote); p ends past the closing quote. */
bool skip_string(const char *&p, const char *end)
{
    ++p;
    while (p < end) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"') {
            ++p;
            return true;
        }
        if (c < 0x20) return false;
        if (c != '\\') {
            ++p;
            continue;
        }
        if (end - p < 2) return false;
        if (p[1] != 'u') {
            if (!strchr("\"\\/bfnrt", p[1]) || p[1] == '\0') return false;
            p += 2;
            continue;
        }
        unsigned cp;
        if (!unicode_escape(p, end, &cp) || cp == 0) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low;
            if (!unicode_escape(p, end, &low) || low < 0xDC00 || low > 0xDFFF) return false;
        }
    }
    return false;
}

bool skip_number(const char *&p, const char *end)
{
    if (p < end && *p == '-') ++p;
    if (p >= end || !is_digit(*p)) return false;
    if (*p == '0') ++p;
    else
        while (p < end && is_digit(*p)) ++p;
    if (p < end && *p == '.') {
        ++p;
        if (p >= end || !is_digit(*p)) return false;
        while (p < end && is_digit(*p)) ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        if (p >= end || !is_digit(*p)) return false;
        while (p < end && is_digit(*p)) ++p;
    }
    return true;
}

bool skip_word(const char *&p, const char *end, const char *word)
{
    size_t n = strlen(word);
    if (size_t(end - p) < n || memcmp(p, word, n) != 0) return false;
    p += n;
    return true;
}

bool member_head(const char *&p, const char *end)
{
    nv_api_json_skip_space(&p, end);
    if (p >= end || *p != '"' || !skip_string(p, end)) return false;
    nv_api_json_skip_space(&p, end);
    if (p >= end || *p != ':') return false;
    ++p;
    return true;
}

/* Skips one value with an explicit stack of open brackets; builds nothing. */
bool skip_value(const char *&p, const char *end)
{
    char open[kMaxOpen];
    int top = 0;
    for (;;) {
        nv_api_json_skip_space(&p, end);
        if (p >= end) return false;
        char c = *p;
        if (c == '{' || c == '[') {
            if (top == kMaxOpen) return false;
            open[top++] = c == '{' ? '}' : ']';
            ++p;
            nv_api_json_skip_space(&p, end);
            if (p < end && *p == open[top - 1]) {
                ++p;
                --top;
            } else {
                if (c == '{' && !member_head(p, end)) return false;
                continue;
            }
        } else if (c == '"') {
            if (!skip_string(p, end)) return false;
        } else if (c == 't') {
            if (!skip_word(p, end, "true")) return false;
        } else if (c == 'f') {
            if (!skip_word(p, end, "false")) return false;
        } else if (c == 'n') {
            if (!skip_word(p, end, "null")) return false;
        } else if (!skip_number(p, end)) {
            return false;
        }
        for (;;) {
            if (top == 0) return true;
            nv_api_json_skip_space(&p, end);
            if (p >= end) return false;
            if (*p == ',') {
                ++p;
                if (open[top - 1] == '}' && !member_head(p, end)) return false;
                break;
            }
            if (*p != open[top - 1]) return false;
            ++p;
            --top;
        }
    }
}

} // namespace

void nv_api_json_skip_space(const char **cursor, const char *end)
{
    const char *p = *cursor;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    *cursor = p;
}

bool nv_api_json_scan_object(const char **cursor, const char *end, const char *base,
                             const char *const *names, nv_api_json_span *spans, size_t count)
{
    for (size_t i = 0; i < count; ++i) spans[i] = nv_api_json_span{0, 0};
    if (!cursor || !*cursor || !end) return false;
    const char *p = *cursor;
    if (p >= end || *p != '{') return false;
    ++p;
    nv_api_json_skip_space(&p, end);
    if (p < end && *p == '}') {
        *cursor = p + 1;
        return true;
    }
    for (;;) {
        nv_api_json_skip_space(&p, end);
        if (p >= end || *p != '"') return false;
        const char *name = p + 1;
        if (!skip_string(p, end)) return false;
        size_t name_len = size_t(p - 1 - name);
        nv_api_json_skip_space(&p, end);
        if (p >= end || *p != ':') return false;
        ++p;
        nv_api_json_skip_space(&p, end);
        const char *value = p;
        if (!skip_value(p, end)) return false;
        for (size_t i = 0; i < count; ++i) {
            if (strlen(names[i]) != name_len || memcmp(names[i], name, name_len) != 0) continue;
            if (spans[i].length != 0) return false;
            spans[i] = nv_api_json_span{size_t(value - base), size_t(p - value)};
        }
        nv_api_json_skip_space(&p, end);
        if (p >= end) return false;
        if (*p == ',') {
            ++p;
            continue;
        }
        if (*p != '}') return false;
        *cursor = p + 1;
        return true;
    }
}

bool nv_api_json_span_is(const char *base, size_t offset, size_t length, const char *text)
{
    return base && text && strlen(text) == length && memcmp(base + offset, text, length) == 0;
}

char *nv_api_json_span_decode(const char *base, size_t offset, size_t length)
{
    if (!base || length < 2 || base[offset] != '"') return nullptr;
    const char *p = base + offset + 1;
    const char *end = base + offset + length;
    char *out = static_cast<char *>(malloc(length));
    if (!out) return nullptr;
    size_t n = 0;
    while (p < end && *p != '"') {
        if (*p != '\\') {
            out[n++] = *p++;
            continue;
        }
        if (end - p < 2) break;
        char e = p[1];
        if (e != 'u') {
            const char *from = "bfnrt\"\\/";
            const char *to = "\b\f\n\r\t\"\\/";
            const char *hit = strchr(from, e);
            out[n++] = hit && e ? to[hit - from] : e;
            p += 2;
            continue;
        }
        unsigned cp;
        if (!unicode_escape(p, end, &cp) || cp == 0) {
            free(out);
            return nullptr;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low;
            if (unicode_escape(p, end, &low) && low >= 0xDC00 && low <= 0xDFFF)
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (cp < 0x80) {
            out[n++] = char(cp);
        } else if (cp < 0x800) {
            out[n++] = char(0xC0 | (cp >> 6));
            out[n++] = char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out[n++] = char(0xE0 | (cp >> 12));
            out[n++] = char(0x80 | ((cp >> 6) & 0x3F));
            out[n++] = char(0x80 | (cp & 0x3F));
        } else {
            out[n++] = char(0xF0 | (cp >> 18));
            out[n++] = char(0x80 | ((cp >> 12) & 0x3F));
            out[n++] = char(0x80 | ((cp >> 6) & 0x3F));
            out[n++] = char(0x80 | (cp & 0x3F));
        }
    }
    out[n] = '\0';
    return out;
}
