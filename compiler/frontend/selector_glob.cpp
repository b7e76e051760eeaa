// Glob matching of selectors: '*' runs within one path segment, '?' one character,
// '[...]' / '[^...]' classes of characters and ranges, '\' escapes.
#include <string_view>

#include "frontend/text_helpers.h"
#include "frontend/utf8.h"

namespace {

using sv = std::string_view;

enum class chunk_result { match, no_match, malformed };

uint32_t decode(sv s, size_t *width) {
    return nrc_utf8_decode(reinterpret_cast<const unsigned char *>(s.data()), s.size(), width);
}

// Splits off the leading stars and the text up to the next star outside a class.
sv scan_chunk(sv &pattern, bool *star) {
    *star = false;
    while (!pattern.empty() && pattern[0] == '*') {
        pattern.remove_prefix(1);
        *star = true;
    }
    bool in_class = false;
    size_t i = 0;
    for (; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '\\') {
            if (i + 1 < pattern.size()) ++i;
        } else if (c == '[') {
            in_class = true;
        } else if (c == ']') {
            in_class = false;
        } else if (c == '*' && !in_class) {
            break;
        }
    }
    sv chunk = pattern.substr(0, i);
    pattern.remove_prefix(i);
    return chunk;
}

// One class item character, possibly escaped; false when malformed.
bool class_char(sv &chunk, uint32_t *cp) {
    if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return false;
    if (chunk[0] == '\\') {
        chunk.remove_prefix(1);
        if (chunk.empty()) return false;
    }
    size_t width;
    *cp = decode(chunk, &width);
    if (*cp == kNrcReplacement && width == 1) return false;
    chunk.remove_prefix(width);
    // Every item must be followed by more of the class, at least its closing ']'.
    return !chunk.empty();
}

// Matches chunk against the start of name; on a match, rest is what is left of name.
// Once the name runs out the element fails, but the chunk is still read to the end so
// that a malformed chunk is always reported as such.
chunk_result match_chunk(sv chunk, sv name, sv *rest) {
    bool failed = false;
    while (!chunk.empty()) {
        if (!failed && name.empty()) failed = true;
        switch (chunk[0]) {
        case '[': {
            uint32_t cp = 0;
            if (!failed) {
                size_t width;
                cp = decode(name, &width);
                name.remove_prefix(width);
            }
            chunk.remove_prefix(1);
            bool negated = false;
            if (!chunk.empty() && chunk[0] == '^') {
                negated = true;
                chunk.remove_prefix(1);
            }
            bool matched = false;
            int items = 0;
            for (;;) {
                if (!chunk.empty() && chunk[0] == ']' && items > 0) {
                    chunk.remove_prefix(1);
                    break;
                }
                uint32_t lo, hi;
                if (!class_char(chunk, &lo)) return chunk_result::malformed;
                hi = lo;
                if (chunk[0] == '-') {
                    chunk.remove_prefix(1);
                    if (!class_char(chunk, &hi)) return chunk_result::malformed;
                }
                if (lo <= cp && cp <= hi) matched = true;
                ++items;
            }
            if (matched == negated) failed = true;
            break;
        }
        case '?':
            if (!failed) {
                if (name[0] == '/') failed = true;
                size_t width;
                decode(name, &width);
                name.remove_prefix(width);
            }
            chunk.remove_prefix(1);
            break;
        case '\\':
            chunk.remove_prefix(1);
            if (chunk.empty()) return chunk_result::malformed;
            [[fallthrough]];
        default:
            if (!failed) {
                if (chunk[0] != name[0]) failed = true;
                name.remove_prefix(1);
            }
            chunk.remove_prefix(1);
            break;
        }
    }
    if (failed) return chunk_result::no_match;
    *rest = name;
    return chunk_result::match;
}

}  // namespace

extern "C" int nrc_semantics_selector_matches(const char *pattern_text, const char *name_text) {
    sv pattern = pattern_text ? pattern_text : "";
    sv name = name_text ? name_text : "";
    while (!pattern.empty()) {
        bool star;
        sv chunk = scan_chunk(pattern, &star);
        if (star && chunk.empty()) return name.find('/') == sv::npos;

        sv rest;
        chunk_result r = match_chunk(chunk, name, &rest);
        if (r == chunk_result::match && (rest.empty() || !pattern.empty())) {
            name = rest;
            continue;
        }
        if (r == chunk_result::malformed) return 0;
        if (!star) return 0;

        // The stars may absorb any run of the name short of a '/'.
        bool advanced = false;
        for (size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
            r = match_chunk(chunk, name.substr(i + 1), &rest);
            if (r == chunk_result::malformed) return 0;
            if (r == chunk_result::match) {
                if (pattern.empty() && !rest.empty()) continue;
                name = rest;
                advanced = true;
                break;
            }
        }
        if (!advanced) return 0;
    }
    return name.empty();
}
