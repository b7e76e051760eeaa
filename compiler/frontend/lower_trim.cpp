#include <cstring>

#include "frontend/text_helpers.h"
#include "frontend/unicode_tables.h"
#include "frontend/utf8.h"

size_t nrc_lower_into(const char *bytes, size_t length, char *out) {
    auto *p = reinterpret_cast<const unsigned char *>(bytes);
    char *o = out;
    size_t i = 0;
    while (i < length) {
        size_t width;
        uint32_t cp = nrc_utf8_decode(p + i, length - i, &width);
        // ASCII needs no table and is the common case.
        if (cp < 0x80)
            *o++ = static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
        else
            o += nrc_utf8_encode(nrc_unicode_to_lower(cp), o);
        i += width;
    }
    *o = '\0';
    return static_cast<size_t>(o - out);
}

extern "C" char *nrc_ir_lower_n(nrc_ir *arena, const char *bytes, size_t length, size_t *out_length,
                                nrc_diag *diag) {
    if (out_length) *out_length = 0;
    const char *problem = nullptr;
    char *out = nullptr;
    if (!bytes && length != 0)
        problem = "NULL string with nonzero length";
    else if (length > kNrcLowerMax || !(out = static_cast<char *>(nrc_ir_alloc(arena, 3 * length + 1, 1))))
        problem = "out of memory";
    if (problem) {
        if (diag && !nrc_diag_has_error(diag)) nrc_diag_set(diag, "<input>", 1, 1, "E_INTERNAL", problem);
        return nullptr;
    }
    size_t n = nrc_lower_into(bytes, length, out);
    if (out_length) *out_length = n;
    return out;
}

extern "C" char *nrc_semantics_lower(nrc_semantics *state, const char *text) {
    if (!text) text = "";
    return nrc_ir_lower_n(state->arena, text, std::strlen(text), nullptr, state->diag);
}

extern "C" int nrc_semantics_trim_space(const char *bytes, size_t length, nrc_span *out) {
    if (!out || (!bytes && length != 0) || length >= (size_t{1} << 63)) return 0;
    auto *p = reinterpret_cast<const unsigned char *>(bytes);
    size_t begin = length, end = length;
    bool found = false;
    size_t i = 0;
    while (i < length) {
        size_t width;
        uint32_t cp = nrc_utf8_decode(p + i, length - i, &width);
        // An invalid byte decodes to U+FFFD, which is not white space.
        if (!nrc_unicode_is_space(cp)) {
            if (!found) begin = i;
            found = true;
            end = i + width;
        }
        i += width;
    }
    out->start = bytes + begin;
    out->length = found ? end - begin : 0;
    return 1;
}
