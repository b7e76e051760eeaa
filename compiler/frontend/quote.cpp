#include <cstring>

#include "frontend/text_helpers.h"
#include "frontend/unicode_tables.h"
#include "frontend/utf8.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";

void report(nrc_diag *diag, const char *message) {
    if (diag && !nrc_diag_has_error(diag)) nrc_diag_set(diag, "<input>", 1, 1, "E_INTERNAL", message);
}

char *put_hex(char *o, uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) *o++ = kHex[value >> shift & 0xF];
    return o;
}

}  // namespace

extern "C" char *nrc_ir_quote_n(nrc_ir *arena, const char *bytes, size_t length, nrc_diag *diag) {
    if (!bytes && length != 0) {
        report(diag, "NULL string with nonzero length");
        return nullptr;
    }
    if (length > (size_t{1} << 62) - 1) {
        report(diag, "out of memory");
        return nullptr;
    }
    // Worst case is 4 output bytes per input byte ("\xff"), plus the quotes and NUL.
    auto *out = static_cast<char *>(nrc_ir_alloc(arena, 4 * length + 3, 1));
    if (!out) {
        report(diag, "out of memory");
        return nullptr;
    }
    auto *p = reinterpret_cast<const unsigned char *>(bytes);
    char *o = out;
    *o++ = '"';
    size_t i = 0;
    while (i < length) {
        size_t width;
        uint32_t cp = nrc_utf8_decode(p + i, length - i, &width);
        if (cp == kNrcReplacement && width == 1) {
            *o++ = '\\';
            *o++ = 'x';
            o = put_hex(o, p[i], 2);
        } else if (cp == '"' || cp == '\\') {
            *o++ = '\\';
            *o++ = static_cast<char>(cp);
        } else if (nrc_unicode_printable(cp)) {
            std::memcpy(o, p + i, width);
            o += width;
        } else if (cp >= 0x07 && cp <= 0x0D) {
            *o++ = '\\';
            *o++ = "abtnvfr"[cp - 0x07];
        } else if (cp < 0x20 || cp == 0x7F) {
            *o++ = '\\';
            *o++ = 'x';
            o = put_hex(o, cp, 2);
        } else if (cp < 0x10000) {
            *o++ = '\\';
            *o++ = 'u';
            o = put_hex(o, cp, 4);
        } else {
            *o++ = '\\';
            *o++ = 'U';
            o = put_hex(o, cp, 8);
        }
        i += width;
    }
    *o++ = '"';
    *o = '\0';
    return out;
}

extern "C" char *nrc_semantics_quote_n(nrc_semantics *state, const char *bytes, size_t length) {
    return nrc_ir_quote_n(state->arena, bytes, length, state->diag);
}

extern "C" char *nrc_semantics_quote(nrc_semantics *state, const char *text) {
    if (!text) text = "";
    return nrc_ir_quote_n(state->arena, text, std::strlen(text), state->diag);
}
