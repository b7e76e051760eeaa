#include "cli/source_version.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

const char *const kSupported[] = {"1.2", "1.3", "1.4"};
constexpr char kLanguageVersion[] = "1.4";

bool holds_failure(const nrc_diag *diag) { return diag && (diag->message || diag->code); }

bool fail(nrc_diag *diag, const char *name, const char *code, const char *message) {
    if (diag && !holds_failure(diag)) {
        nrc_diag_set(diag, name ? name : "", 1, 1, code, message);
        if (!diag->file || !diag->message) diag->code = "E_INTERNAL";
    }
    return false;
}

bool space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool horizontal_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool word_byte(unsigned char c) {
    return digit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

struct Text {
    const unsigned char *s;
    uint64_t n;
    bool at(uint64_t i, const char *word) const {
        size_t len = std::strlen(word);
        return i <= n && n - i >= len && std::memcmp(s + i, word, len) == 0;
    }
    // A line marker such as =begin: at a line start, followed by the end or white space.
    bool marker(uint64_t i, const char *word) const {
        size_t len = std::strlen(word);
        return (i == 0 || s[i - 1] == '\n') && at(i, word) && (i + len == n || space(s[i + len]));
    }
};

enum class Trivia { ok, unterminated };

// Skips white space and comments from *i; legacy C-style comments when allowed.
Trivia trivia(const Text &t, uint64_t *i, bool legacy_allowed, bool *legacy_seen) {
    uint64_t p = *i;
    while (p < t.n) {
        unsigned char c = t.s[p];
        if (space(c)) {
            ++p;
        } else if (c == '#') {
            while (p < t.n && t.s[p] != '\n') ++p;
        } else if (c == '=' && t.marker(p, "=begin")) {
            uint64_t q = p + 6;
            for (;;) {
                while (q < t.n && t.s[q] != '\n') ++q;
                if (q >= t.n) {
                    *i = p;
                    return Trivia::unterminated;
                }
                ++q;
                if (t.marker(q, "=end")) break;
            }
            while (q < t.n && t.s[q] != '\n') ++q;
            p = q;
        } else if (legacy_allowed && t.at(p, "//")) {
            *legacy_seen = true;
            while (p < t.n && t.s[p] != '\n') ++p;
        } else if (legacy_allowed && t.at(p, "/*")) {
            *legacy_seen = true;
            uint64_t q = p + 2;
            while (q < t.n && !t.at(q, "*/")) ++q;
            if (q >= t.n) {
                *i = p;
                return Trivia::unterminated;
            }
            p = q + 2;
        } else {
            break;
        }
    }
    *i = p;
    return Trivia::ok;
}

// Digits from *i whose value fits a signed 64-bit integer; false when there are none or
// they overflow.
bool component(const Text &t, uint64_t *i) {
    uint64_t p = *i;
    uint64_t value = 0;
    while (p < t.n && digit(t.s[p])) {
        uint64_t d = t.s[p] - '0';
        if (value > (static_cast<uint64_t>(INT64_MAX) - d) / 10) return false;
        value = value * 10 + d;
        ++p;
    }
    if (p == *i) return false;
    *i = p;
    return true;
}

}  // namespace

extern "C" const char *const *nrc_policy_supported_source_versions(size_t *count) {
    if (count) *count = 3;
    return kSupported;
}

namespace nrc::cli {

int compare_versions(const char *a, const char *b) {
    const char *da = std::strchr(a, '.');
    const char *db = std::strchr(b, '.');
    if (!da) return -1;
    if (!db) return 1;
    size_t ma = static_cast<size_t>(da - a), mb = static_cast<size_t>(db - b);
    if (ma != mb) return ma < mb ? -1 : 1;
    if (int c = std::memcmp(a, b, ma)) return c < 0 ? -1 : 1;
    const char *fa = da + 1, *fb = db + 1;
    size_t la = std::strlen(fa), lb = std::strlen(fb);
    while (la > 0 && fa[la - 1] == '0') --la;
    while (lb > 0 && fb[lb - 1] == '0') --lb;
    if (int c = std::memcmp(fa, fb, la < lb ? la : lb)) return c < 0 ? -1 : 1;
    return la == lb ? 0 : la < lb ? -1 : 1;
}

}  // namespace nrc::cli

extern "C" const char *nrc_policy_supported_source_version(const char *text) {
    if (!text) return nullptr;
    for (const char *v : kSupported)
        if (nrc::cli::compare_versions(text, v) == 0) return v;
    return nullptr;
}

extern "C" int nrc_policy_compare_language_version(const char *text) {
    return nrc::cli::compare_versions(text, kLanguageVersion);
}

extern "C" bool nrc_policy_source_version(const char *name, const char *bytes, uint64_t length,
                                          nrc_policy_source_version_info *out, nrc_diag *diag) {
    if (holds_failure(diag)) return false;
    if (!out || out->language || out->version)
        return fail(diag, name, "E_INTERNAL", "migration version output must be empty");
    if ((!bytes && length != 0) || length > static_cast<uint64_t>(INT64_MAX))
        return fail(diag, name, "E_INTERNAL", "invalid migration source bytes");
    const Text t{reinterpret_cast<const unsigned char *>(bytes), length};
    static constexpr char kInvalid[] = "HEADER_INVALID";

    uint64_t i = 0;
    bool legacy = false;
    if (trivia(t, &i, true, &legacy) != Trivia::ok) return fail(diag, name, kInvalid, "unterminated leading comment");
    uint64_t word = i;
    while (i < t.n && word_byte(t.s[i])) ++i;
    const char *language = nullptr;
    for (const char *known : {"norruby", "nvpolicy", "norscript"})
        if (i - word == std::strlen(known) && std::memcmp(t.s + word, known, i - word) == 0) language = known;
    if (!language)
        return fail(diag, name, "NOT_NVPOLICY", "source does not declare a leading norruby policy version");
    bool norruby = std::strcmp(language, "norruby") == 0;
    if (norruby && legacy)
        return fail(diag, name, kInvalid, "legacy comments are not valid before a norruby directive");

    while (i < t.n && horizontal_space(t.s[i])) ++i;
    bool parenthesised = i < t.n && t.s[i] == '(';
    bool ignored = false;
    if (parenthesised) {
        ++i;
        if (trivia(t, &i, !norruby, &ignored) != Trivia::ok)
            return fail(diag, name, kInvalid, "unterminated version comment");
    } else if (!norruby) {
        if (trivia(t, &i, true, &ignored) != Trivia::ok)
            return fail(diag, name, kInvalid, "unterminated version comment");
    }

    constexpr char kVersion[] = "expected literal language version MAJOR.MINOR with signed 64-bit components";
    uint64_t start = i;
    if (!component(t, &i)) return fail(diag, name, kInvalid, kVersion);
    if (norruby && i - start >= 2 && t.s[start] == '0') return fail(diag, name, kInvalid, kVersion);
    if (i >= t.n || t.s[i] != '.') return fail(diag, name, kInvalid, kVersion);
    ++i;
    if (!component(t, &i)) return fail(diag, name, kInvalid, kVersion);
    uint64_t end = i;

    if (parenthesised) {
        if (trivia(t, &i, !norruby, &ignored) != Trivia::ok)
            return fail(diag, name, kInvalid, "unterminated version comment");
        if (i >= t.n || t.s[i] != ')')
            return fail(diag, name, kInvalid, "expected closing parenthesis after language version");
        ++i;
    }
    while (i < t.n && horizontal_space(t.s[i])) ++i;
    bool ends = i == t.n || t.s[i] == '\n' || t.s[i] == '#' || t.s[i] == ';' ||
                (!norruby && (t.at(i, "//") || t.at(i, "/*")));
    if (!ends) return fail(diag, name, kInvalid, "expected end of language version directive");

    char *version = static_cast<char *>(std::malloc(end - start + 1));
    if (!version) return fail(diag, name, "E_INTERNAL", "out of memory");
    std::memcpy(version, t.s + start, end - start);
    version[end - start] = '\0';
    out->language = language;
    out->version = version;
    return true;
}

extern "C" void nrc_policy_source_version_clear(nrc_policy_source_version_info *info) {
    if (!info) return;
    std::free(info->version);
    info->version = nullptr;
    info->language = nullptr;
}
