#include "flowlog/backends/toon_text.h"

#include <cstring>

#include "base/hex.h"
#include "base/utf8.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/* [+-]digits[.digits][(e|E)[+-]digits], and nothing more. */
bool reads_as_number(const char *s, size_t n) {
    size_t i = 0;
    auto digits = [&] {
        const size_t start = i;
        while (i < n && is_digit(s[i])) i++;
        return i > start;
    };
    if (i < n && (s[i] == '+' || s[i] == '-')) i++;
    if (!digits()) return false;
    if (i < n && s[i] == '.') {
        i++;
        if (!digits()) return false;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        i++;
        if (i < n && (s[i] == '+' || s[i] == '-')) i++;
        if (!digits()) return false;
    }
    return i == n;
}

bool is_unicode_space(uint32_t cp) {
    return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool equals(const char *s, size_t n, const char *word) {
    return n == std::strlen(word) && std::memcmp(s, word, n) == 0;
}

void append_escaped(std::string &out, const char *s, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '\t': out.append("\\t"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        default:
            if (c < 0x20) {
                char escape[6] = {'\\', 'u', '0', '0'};
                put_hex_byte(escape + 4, c);
                out.append(escape, 6);
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
}

} /* namespace */

bool toon_needs_quotes(const char *s, size_t n) {
    if (n == 0) return true;
    if (equals(s, n, "true") || equals(s, n, "false") || equals(s, n, "null")) return true;
    if (reads_as_number(s, n)) return true;
    if (s[0] == '-' || s[0] == '#') return true;
    const auto *bytes = reinterpret_cast<const unsigned char *>(s);
    for (size_t i = 0; i < n;) {
        const unsigned char c = bytes[i];
        if (c <= 0x20 || std::strchr("\",:[\\]{}", c) != nullptr) return true;
        const utf8_step step = utf8_next(bytes + i, n - i);
        if (step.well_formed && step.length > 1 && is_unicode_space(utf8_decode(bytes + i, step.length))) return true;
        i += step.length;
    }
    return false;
}

void toon_append_string(std::string &out, const char *text, size_t max_length, bool force) {
    const size_t length = strnlen(text, max_length);
    /* Repair first so the quoting decision and the escapes see the text as written. */
    char stack[512];
    std::string heap;
    const char *repaired = text;
    size_t repaired_length = length;
    if (!utf8_is_well_formed(text, length)) {
        repaired_length = utf8_repaired_length(text, length);
        char *buffer = stack;
        if (repaired_length + 1 > sizeof stack) {
            heap.resize(repaired_length + 1);
            buffer = heap.data();
        }
        utf8_repair(text, length, buffer, repaired_length + 1);
        repaired = buffer;
    }
    if (!force && !toon_needs_quotes(repaired, repaired_length)) {
        out.append(repaired, repaired_length);
        return;
    }
    out.push_back('"');
    append_escaped(out, repaired, repaired_length);
    out.push_back('"');
}
