#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "api/api_json.h"

namespace {

struct Name {
    const char *text;
    size_t length;
};

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool read_hex4(const unsigned char *p, const unsigned char *end, uint32_t *out)
{
    if (end - p < 4) return false;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        int h = hex_value(p[i]);
        if (h < 0) return false;
        v = (v << 4) | uint32_t(h);
    }
    *out = v;
    return true;
}

size_t put_utf8(uint32_t cp, char *out)
{
    if (cp < 0x80) {
        if (out) out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        if (out) {
            out[0] = char(0xC0 | (cp >> 6));
            out[1] = char(0x80 | (cp & 0x3F));
        }
        return 2;
    }
    if (cp < 0x10000) {
        if (out) {
            out[0] = char(0xE0 | (cp >> 12));
            out[1] = char(0x80 | ((cp >> 6) & 0x3F));
            out[2] = char(0x80 | (cp & 0x3F));
        }
        return 3;
    }
    if (out) {
        out[0] = char(0xF0 | (cp >> 18));
        out[1] = char(0x80 | ((cp >> 12) & 0x3F));
        out[2] = char(0x80 | ((cp >> 6) & 0x3F));
        out[3] = char(0x80 | (cp & 0x3F));
    }
    return 4;
}

/* One validating walk. The first walk counts member names and their decoded bytes; the
 * second (collect) decodes the names into one buffer and checks each object's names for
 * duplicates when the object closes. */
struct Walker {
    const unsigned char *p;
    const unsigned char *end;
    size_t string_max;
    size_t tokens = 0;
    size_t name_count = 0;
    size_t name_bytes = 0;
    int depth = 0;
    bool collect = false;
    char *names = nullptr;
    size_t names_used = 0;
    Name *index = nullptr;
    size_t index_used = 0;

    void skip_space()
    {
        while (p < end && is_space(*p)) ++p;
    }

    int count_token() { return ++tokens > NV_API_JSON_MAX_TOKENS ? NV_API_JSON_TOKENS : 0; }

    int string(bool is_name)
    {
        ++p;
        size_t decoded = 0;
        char *out = (collect && is_name) ? names + names_used : nullptr;
        for (;;) {
            if (p >= end) return NV_API_JSON_SYNTAX;
            unsigned char c = *p;
            if (c == '"') {
                ++p;
                break;
            }
            if (c < 0x20) return NV_API_JSON_SYNTAX;
            if (c != '\\') {
                if (out) out[decoded] = char(c);
                ++decoded;
                ++p;
                continue;
            }
            if (end - p < 2) return NV_API_JSON_SYNTAX;
            unsigned char e = p[1];
            char simple = 0;
            switch (e) {
            case '"': simple = '"'; break;
            case '\\': simple = '\\'; break;
            case '/': simple = '/'; break;
            case 'b': simple = '\b'; break;
            case 'f': simple = '\f'; break;
            case 'n': simple = '\n'; break;
            case 'r': simple = '\r'; break;
            case 't': simple = '\t'; break;
            case 'u': break;
            default: return NV_API_JSON_SYNTAX;
            }
            if (simple) {
                if (out) out[decoded] = simple;
                ++decoded;
                p += 2;
                continue;
            }
            uint32_t cp;
            if (!read_hex4(p + 2, end, &cp)) return NV_API_JSON_SYNTAX;
            p += 6;
            if (cp == 0) return NV_API_JSON_NUL;
            if (cp >= 0xDC00 && cp <= 0xDFFF) return NV_API_JSON_UTF8;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                uint32_t low;
                if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return NV_API_JSON_UTF8;
                if (!read_hex4(p + 2, end, &low)) return NV_API_JSON_SYNTAX;
                if (low < 0xDC00 || low > 0xDFFF) return NV_API_JSON_UTF8;
                p += 6;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            decoded += put_utf8(cp, out ? out + decoded : nullptr);
        }
        size_t max = is_name ? NV_API_JSON_MAX_STRING : string_max;
        if (decoded > max) return NV_API_JSON_STRING_SIZE;
        if (is_name) {
            if (collect) {
                index[index_used++] = Name{names + names_used, decoded};
                names_used += decoded;
            } else {
                ++name_count;
                name_bytes += decoded;
            }
        }
        return 0;
    }

    int number()
    {
        const unsigned char *start = p;
        if (*p == '-') ++p;
        if (p >= end || !is_digit(*p)) return NV_API_JSON_NUMBER;
        if (*p == '0') {
            ++p;
        } else {
            while (p < end && is_digit(*p)) ++p;
        }
        if (p < end && *p == '.') {
            ++p;
            if (p >= end || !is_digit(*p)) return NV_API_JSON_NUMBER;
            while (p < end && is_digit(*p)) ++p;
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p < end && (*p == '+' || *p == '-')) ++p;
            if (p >= end || !is_digit(*p)) return NV_API_JSON_NUMBER;
            while (p < end && is_digit(*p)) ++p;
        }
        if (p < end && (is_digit(*p) || *p == '.' || *p == 'e' || *p == 'E' || *p == '+' || *p == '-'))
            return NV_API_JSON_NUMBER;
        if (size_t(p - start) > NV_API_JSON_MAX_NUMBER_TEXT) return NV_API_JSON_NUMBER;
        return 0;
    }

    int literal(const char *word)
    {
        size_t n = strlen(word);
        if (size_t(end - p) < n || memcmp(p, word, n) != 0) return NV_API_JSON_SYNTAX;
        p += n;
        return 0;
    }

    int close_names(size_t first, size_t first_byte)
    {
        Name *begin = index + first;
        Name *stop = index + index_used;
        std::sort(begin, stop, [](const Name &a, const Name &b) {
            int c = memcmp(a.text, b.text, std::min(a.length, b.length));
            return c != 0 ? c < 0 : a.length < b.length;
        });
        for (Name *n = begin; n + 1 < stop; ++n)
            if (n->length == n[1].length && memcmp(n->text, n[1].text, n->length) == 0)
                return NV_API_JSON_DUPLICATE;
        index_used = first;
        names_used = first_byte;
        return 0;
    }

    int container(bool object)
    {
        if (++depth > NV_API_JSON_MAX_DEPTH) return NV_API_JSON_DEPTH;
        ++p;
        size_t first = index_used;
        size_t first_byte = names_used;
        char close = object ? '}' : ']';
        skip_space();
        if (p < end && *p == close) {
            ++p;
            --depth;
            return 0;
        }
        for (;;) {
            skip_space();
            int rc;
            if (object) {
                if (p >= end || *p != '"') return NV_API_JSON_SYNTAX;
                if ((rc = count_token()) != 0) return rc;
                if ((rc = string(true)) != 0) return rc;
                skip_space();
                if (p >= end || *p != ':') return NV_API_JSON_SYNTAX;
                ++p;
                skip_space();
            }
            if ((rc = value()) != 0) return rc;
            skip_space();
            if (p >= end) return NV_API_JSON_SYNTAX;
            if (*p == ',') {
                ++p;
                continue;
            }
            if (*p != close) return NV_API_JSON_SYNTAX;
            ++p;
            break;
        }
        --depth;
        if (object && collect) return close_names(first, first_byte);
        return 0;
    }

    int value()
    {
        if (p >= end) return NV_API_JSON_SYNTAX;
        int rc = count_token();
        if (rc != 0) return rc;
        switch (*p) {
        case '{': return container(true);
        case '[': return container(false);
        case '"': return string(false);
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        case '+': case '.': case 'I': case 'N': return NV_API_JSON_NUMBER;
        default:
            if (*p == '-' || is_digit(*p)) return number();
            return NV_API_JSON_SYNTAX;
        }
    }

    int document()
    {
        skip_space();
        int rc = value();
        if (rc != 0) return rc;
        skip_space();
        return p == end ? 0 : NV_API_JSON_TRAILING;
    }
};

bool numbers_finite(const cJSON *item)
{
    for (; item; item = item->next) {
        if (cJSON_IsNumber(item) && !std::isfinite(item->valuedouble)) return false;
        if (item->child && !numbers_finite(item->child)) return false;
    }
    return true;
}

} // namespace

int nv_api_json_decode_strings(const char *bytes, size_t length, size_t string_max, cJSON **out)
{
    if (out) *out = nullptr;
    if (!bytes || length == 0) return NV_API_JSON_EMPTY;
    if (memchr(bytes, 0, length)) return NV_API_JSON_NUL;
    const auto *u = reinterpret_cast<const unsigned char *>(bytes);
    if (!nv_api_utf8_valid(u, length)) return NV_API_JSON_UTF8;

    Walker first{u, u + length, string_max};
    int rc = first.document();
    if (rc != 0) return rc;

    if (first.name_count > 0) {
        Walker second{u, u + length, string_max};
        second.collect = true;
        second.names = static_cast<char *>(malloc(first.name_bytes + 1));
        second.index = static_cast<Name *>(malloc(first.name_count * sizeof(Name)));
        if (!second.names || !second.index) rc = NV_API_JSON_NO_MEMORY;
        else rc = second.document();
        free(second.names);
        free(second.index);
        if (rc != 0) return rc;
    }

    cJSON *tree = cJSON_ParseWithLength(bytes, length);
    if (!tree) return NV_API_JSON_NO_MEMORY;
    if (!numbers_finite(tree)) {
        cJSON_Delete(tree);
        return NV_API_JSON_NUMBER;
    }
    if (out) *out = tree;
    else cJSON_Delete(tree);
    return NV_API_JSON_OK;
}

int nv_api_json_decode(const char *bytes, size_t length, cJSON **out)
{
    return nv_api_json_decode_strings(bytes, length, NV_API_JSON_MAX_STRING, out);
}

const char *nv_api_json_status_message(int status)
{
    static const char *const messages[] = {
        "ok",
        "request body is empty",
        "request body is not valid JSON",
        "JSON nesting exceeds 16 levels",
        "JSON exceeds 8192 tokens",
        "JSON string exceeds 8192 bytes",
        "JSON contains a NUL character",
        "JSON is not valid UTF-8",
        "JSON number is invalid or not finite",
        "trailing data after JSON value",
        "duplicate JSON member name",
        "out of memory",
    };
    if (status < 0 || status >= int(sizeof messages / sizeof messages[0])) return "invalid JSON";
    return messages[status];
}

bool nv_api_json_only_keys(const cJSON *value, const char *const *allowed, const char **unexpected)
{
    if (unexpected) *unexpected = nullptr;
    if (!cJSON_IsObject(value)) return false;
    for (const cJSON *m = value->child; m; m = m->next) {
        bool found = false;
        for (const char *const *a = allowed; a && *a && !found; ++a)
            found = m->string && strcmp(*a, m->string) == 0;
        if (!found) {
            if (unexpected) *unexpected = m->string;
            return false;
        }
    }
    return true;
}
