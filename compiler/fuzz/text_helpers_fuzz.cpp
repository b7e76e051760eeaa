// Arbitrary bytes through the text helpers: quoting must round-trip every input and
// stay printable, lower-casing and trimming must stay within their bounds, and the
// glob matcher and host-name check must never misbehave on any pattern or name.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "frontend/text_helpers.h"
#include "frontend/unicode_tables.h"
#include "frontend/utf8.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        size_t width;
        uint32_t cp = nrc_utf8_decode(reinterpret_cast<const unsigned char *>(s.data() + i), s.size() - i, &width);
        if (cp == kNrcReplacement && width == 1) return false;
        i += width;
    }
    return true;
}

unsigned hex_value(std::string_view s) {
    unsigned v = 0;
    for (char c : s) v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
    return v;
}

// Reads a quoted text back into the bytes it was made from.
std::string unquote(std::string_view q) {
    check(q.size() >= 2 && q.front() == '"' && q.back() == '"');
    q = q.substr(1, q.size() - 2);
    std::string out;
    for (size_t i = 0; i < q.size(); ++i) {
        if (q[i] != '\\') {
            check(q[i] != '"');
            out += q[i];
            continue;
        }
        char e = q.at(++i);
        const char *simple = std::strchr("abtnvfr", e);
        if (e == '"' || e == '\\') {
            out += e;
        } else if (e && simple) {
            out += static_cast<char>(0x07 + (simple - "abtnvfr"));
        } else {
            size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
            check(digits != 0 && i + digits < q.size());
            unsigned v = hex_value(q.substr(i + 1, digits));
            i += digits;
            if (e == 'x') {
                out += static_cast<char>(v);
            } else {
                char buf[4];
                check(v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF));
                out.append(buf, nrc_utf8_encode(v, buf));
            }
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto *bytes = reinterpret_cast<const char *>(data);
    nrc_ir arena{};
    nrc_diag diag{};

    char *quoted = nrc_ir_quote_n(&arena, bytes, size, &diag);
    check(quoted != nullptr);
    std::string_view q(quoted);
    check(q.size() <= 4 * size + 2);
    check(valid_utf8(q));
    for (unsigned char c : q) check(c >= 0x20 && c != 0x7F);
    check(unquote(q) == std::string_view(bytes, size));

    size_t lowered_len = 0;
    char *lowered = nrc_ir_lower_n(&arena, bytes, size, &lowered_len, &diag);
    check(lowered != nullptr && lowered_len <= 3 * size && lowered[lowered_len] == '\0');
    check(valid_utf8(std::string_view(lowered, lowered_len)));

    nrc_span span{};
    check(nrc_semantics_trim_space(bytes, size, &span) == 1);
    check(span.start >= bytes && span.start + span.length <= bytes + size);
    if (span.length) {
        size_t width;
        auto *s = reinterpret_cast<const unsigned char *>(span.start);
        check(!nrc_unicode_is_space(nrc_utf8_decode(s, span.length, &width)));
    }

    // The glob pattern is the text before the first NUL, the name the text after it.
    std::string input(bytes, size);
    size_t nul = input.find('\0');
    std::string pattern = input.substr(0, nul);
    std::string name = nul == std::string::npos ? "" : input.substr(nul + 1);
    name = name.substr(0, name.find('\0'));
    int matched = nrc_semantics_selector_matches(pattern.c_str(), name.c_str());
    check(matched == 0 || matched == 1);
    if (pattern.find_first_of("*?[\\") == std::string::npos) check(matched == (pattern == name));
    check(nrc_semantics_selector_matches(name.c_str(), name.c_str()) == 1 ||
          name.find_first_of("*?[]\\") != std::string::npos);

    nrc_semantics state{nullptr, nullptr, &arena, &diag};
    const char *host = nullptr;
    if (nrc_semantics_hostname(&state, "f.nrb", 1, pattern.c_str(), &host)) {
        std::string_view h(host);
        check(!h.empty() && h[0] != '.' && h.find("..") == std::string_view::npos);
        check(h.find_first_of(" \t\r\nABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string_view::npos);
    } else {
        check(host == nullptr && diag.message != nullptr);
    }

    nrc_diag_clear(&diag);
    nrc_ir_clear(&arena);
    return 0;
}
