/*
 * Located member scans over the comment-free text. The JSON library keeps repeated member
 * names and does not say where a failure sits inside the document, so these scans find the
 * first repeated name and name the member path around an error offset.
 */

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/json_scan.h"
#include "base/utf8.h"
#include "config/jsonc_passes.h"

namespace {

/* Index of the quote closing the string whose opening quote is at open, or kJsoncNoOffset
 * when it does not close before limit. */
size_t string_close(const char *text, size_t open, size_t limit) {
    size_t i = open + 1;
    while (i < limit) {
        char c = text[i];
        if (c == '"') return i;
        i += c == '\\' ? 2 : 1;
    }
    return kJsoncNoOffset;
}

/* Decodes the body of a JSON string (between its quotes). A name that cannot become a C
 * string (bad escape, lone surrogate, NUL) cannot be decoded. */
bool decode_name(const char *text, const char *text_end, std::string *out) {
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    const auto *end = reinterpret_cast<const unsigned char *>(text_end);
    out->clear();
    while (p < end) {
        if (*p != '\\') {
            out->push_back(static_cast<char>(*p++));
            continue;
        }
        uint32_t cp;
        size_t span;
        if (!json_decode_escape(p, end, &cp, &span) || cp == 0) return false;
        p += span;
        char bytes[4];
        out->append(bytes, utf8_encode(cp, bytes));
    }
    return true;
}

struct open_level {
    bool object = false;
    bool expect_name = false;
    bool has_name = false;
    bool name_decoded = false;
    size_t name_end = 0; /* offset just past the name's closing quote */
    std::string name;
};

/* Objects up to this many members are checked for a repeat by comparing with each earlier
 * name; larger ones move their names into a hash set. */
constexpr size_t kLinearNames = 16;

struct names_level {
    bool object = false;
    bool expect_name = false;
    std::vector<std::string_view> few;
    std::unordered_set<std::string_view> many;

    void reset(bool is_object) {
        object = is_object;
        expect_name = is_object;
        few.clear();
        if (!many.empty()) many.clear();
    }

    /* False when name repeats an earlier member name of this object. */
    bool add(std::string_view name) {
        if (!many.empty()) return many.insert(name).second;
        for (std::string_view earlier : few) {
            if (earlier == name) return false;
        }
        few.push_back(name);
        if (few.size() > kLinearNames) many.insert(few.begin(), few.end());
        return true;
    }
};

} /* namespace */

size_t jsonc_find_duplicate_member(const char *text, size_t limit) {
    std::vector<names_level> levels;
    size_t depth = 0;
    size_t untracked = 0; /* levels beyond the nesting limit, which the parser refuses anyway */
    std::deque<std::string> decoded; /* storage for names written with escapes */
    std::string scratch;
    size_t i = 0;
    while (i < limit) {
        char c = text[i];
        switch (c) {
        case '{':
        case '[':
            if (depth < kJsoncMaxDepth) {
                if (levels.size() <= depth) levels.emplace_back();
                levels[depth++].reset(c == '{');
            } else {
                untracked++;
            }
            i++;
            break;
        case '}':
        case ']':
            if (untracked > 0) {
                untracked--;
            } else if (depth > 0) {
                depth--;
            }
            i++;
            break;
        case ',':
            if (untracked == 0 && depth > 0 && levels[depth - 1].object) levels[depth - 1].expect_name = true;
            i++;
            break;
        case '"': {
            size_t close = string_close(text, i, limit);
            if (close == kJsoncNoOffset) return kJsoncNoOffset;
            if (untracked == 0 && depth > 0 && levels[depth - 1].expect_name) {
                names_level &level = levels[depth - 1];
                level.expect_name = false;
                std::string_view name(text + i + 1, close - i - 1);
                bool usable = true;
                if (name.find('\\') != std::string_view::npos) {
                    usable = decode_name(name.data(), name.data() + name.size(), &scratch);
                    if (usable) name = decoded.emplace_back(scratch);
                }
                size_t colon = close + 1;
                while (colon < limit && json_is_space(text[colon])) colon++;
                if (usable && colon < limit && text[colon] == ':' && !level.add(name)) return colon;
            }
            i = close + 1;
            break;
        }
        default: i++; break;
        }
    }
    return kJsoncNoOffset;
}

void jsonc_member_at(const char *text, size_t error_offset, char member_path[kJsoncPathSize], bool *duplicate) {
    member_path[0] = '\0';
    *duplicate = false;
    std::vector<open_level> levels;
    size_t depth = 0;
    size_t untracked = 0;
    size_t i = 0;
    while (i < error_offset) {
        char c = text[i];
        if (c == '{' || c == '[') {
            if (depth < kJsoncMaxDepth) {
                if (levels.size() <= depth) levels.emplace_back();
                open_level &level = levels[depth++];
                level.object = c == '{';
                level.expect_name = level.object;
                level.has_name = false;
            } else {
                untracked++;
            }
            i++;
        } else if (c == '}' || c == ']') {
            if (untracked > 0) {
                untracked--;
            } else if (depth > 0) {
                depth--;
            }
            i++;
        } else if (c == ',') {
            if (untracked == 0 && depth > 0 && levels[depth - 1].object) levels[depth - 1].expect_name = true;
            i++;
        } else if (c == '"') {
            size_t close = string_close(text, i, error_offset);
            if (close == kJsoncNoOffset) break;
            if (untracked == 0 && depth > 0 && levels[depth - 1].expect_name) {
                open_level &level = levels[depth - 1];
                level.expect_name = false;
                level.has_name = true;
                level.name_end = close + 1;
                level.name_decoded = decode_name(text + i + 1, text + close, &level.name);
            }
            i = close + 1;
        } else {
            i++;
        }
    }

    std::string path;
    bool path_ok = true;
    for (size_t d = 0; d < depth && path_ok; d++) {
        const open_level &level = levels[d];
        if (!level.object || !level.has_name) continue;
        if (!level.name_decoded) {
            path_ok = false;
            break;
        }
        if (!path.empty()) path.push_back('.');
        path += level.name;
        if (path.size() >= kJsoncPathSize) path_ok = false;
    }
    if (path_ok) std::memcpy(member_path, path.c_str(), path.size() + 1);

    if (untracked == 0 && depth > 0) {
        const open_level &inner = levels[depth - 1];
        if (inner.object && inner.has_name && text[error_offset] == ':') {
            size_t k = inner.name_end;
            while (k < error_offset && json_is_space(text[k])) k++;
            *duplicate = k == error_offset;
        }
    }
}
