/* The byte-level passes that run before the JSON parser sees the text. */

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/json_scan.h"
#include "base/utf8.h"
#include "config/jsonc_passes.h"

namespace {

bool fail(jsonc_text_problem *problem, const char *description, size_t offset) {
    problem->description = description;
    problem->offset = offset;
    return false;
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

/* End of the number starting at start, or kJsoncNoOffset when it does not have the JSON
 * form or is glued to something that cannot follow a value. */
size_t number_end(const char *text, size_t length, size_t start) {
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *after = json_number_end(p + start, p + length);
    if (after == nullptr) return kJsoncNoOffset;
    const size_t i = static_cast<size_t>(after - p);
    if (i < length && !json_is_space(p[i]) && p[i] != ',' && p[i] != '}' && p[i] != ']') return kJsoncNoOffset;
    return i;
}

} /* namespace */

bool jsonc_check_utf8(const char *text, size_t length, jsonc_text_problem *problem) {
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    size_t i = 0;
    while (i < length) {
        /* Configuration text is nearly all ASCII: step over it a word at a time. */
        while (i + 8 <= length) {
            uint64_t word;
            std::memcpy(&word, p + i, sizeof word);
            if ((word & 0x8080808080808080ull) != 0) break;
            i += 8;
        }
        if (i >= length) break;
        const utf8_step step = utf8_next(p + i, length - i);
        if (!step.well_formed) return fail(problem, "invalid UTF-8", i);
        i += step.length;
    }
    return true;
}

bool jsonc_check_nul(const char *text, size_t length, jsonc_text_problem *problem) {
    const void *nul = std::memchr(text, '\0', length);
    if (nul == nullptr) return true;
    return fail(problem, "a NUL character", static_cast<size_t>(static_cast<const char *>(nul) - text));
}

bool jsonc_strip_comments(char *text, size_t length, jsonc_text_problem *problem) {
    bool in_string = false;
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        if (in_string) {
            /* Ordinary string bytes need no look: step over them in one go. */
            while (i < length && text[i] != '"' && text[i] != '\\') i++;
            if (i >= length) break;
            c = text[i];
            if (c == '\\') {
                if (length - i > 5 && std::memcmp(text + i + 1, "u0000", 5) == 0)
                    return fail(problem, "a \\u0000 escape", i);
                i++; /* the escaped byte is ordinary, even a quote */
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
            continue;
        }
        if (c != '/' || i + 1 >= length) continue;
        if (text[i + 1] == '/') {
            size_t j = i;
            while (j < length && text[j] != '\n') text[j++] = ' ';
            i = j; /* the line feed, if any, stays and needs no further look */
        } else if (text[i + 1] == '*') {
            size_t close = kJsoncNoOffset;
            for (size_t j = i + 2; j + 1 < length; j++) {
                if (text[j] == '*' && text[j + 1] == '/') {
                    close = j;
                    break;
                }
            }
            if (close == kJsoncNoOffset) return fail(problem, "an unterminated comment", i);
            /* Line breaks stay so every later problem keeps its line number. */
            for (size_t j = i; j < close + 2; j++) {
                if (text[j] != '\n' && text[j] != '\r') text[j] = ' ';
            }
            i = close + 1;
        }
    }
    return true;
}

bool jsonc_check_tokens(char *text, size_t length, jsonc_text_problem *problem) {
    auto *p = reinterpret_cast<unsigned char *>(text);
    bool in_string = false;
    bool have_previous = false;
    unsigned char previous = 0; /* last non-whitespace byte before the current one */
    size_t i = 0;
    while (i < length) {
        unsigned char c = p[i];
        if (in_string) {
            size_t run = i;
            while (run < length && p[run] >= 0x20 && p[run] != '"' && p[run] != '\\') run++;
            if (run > i) {
                previous = p[run - 1];
                i = run;
                continue;
            }
            if (c < 0x20) return fail(problem, "a control character in a string", i);
            if (c == '\\' && i + 1 < length) {
                if (p[i + 1] < 0x20) return fail(problem, "a control character in a string", i + 1);
                previous = p[i + 1];
                i += 2;
                continue;
            }
            if (c == '"') in_string = false;
            if (!json_is_space(c)) previous = c;
            i++;
            continue;
        }
        if (json_is_space(c)) {
            i++;
            continue;
        }
        if (c < 0x20) return fail(problem, "a control character", i);
        if (c == '-' || is_digit(c)) {
            size_t end = number_end(text, length, i);
            if (end == kJsoncNoOffset) return fail(problem, "a malformed number", i);
            previous = p[end - 1];
            have_previous = true;
            i = end;
            continue;
        }
        if (c == ',') {
            size_t next = i + 1;
            while (next < length && json_is_space(p[next])) next++;
            bool closes = next < length && (p[next] == '}' || p[next] == ']');
            bool after_value =
                have_previous && previous != ',' && previous != ':' && previous != '[' && previous != '{';
            if (closes && after_value) {
                /* A trailing comma after a value is dropped; previous stays the value's end. */
                p[i] = ' ';
                i = next;
                continue;
            }
        } else if (c == '"') {
            in_string = true;
        }
        previous = c;
        have_previous = true;
        i++;
    }
    return true;
}

unsigned jsonc_line_at(const char *text, size_t offset) {
    return static_cast<unsigned>(std::count(text, text + offset, '\n')) + 1;
}
