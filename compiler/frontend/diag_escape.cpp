#include "frontend/diag_escape.h"

#include <cstdlib>
#include <cstring>

#include "frontend/utf8.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";

char *put_escape(char *o, uint32_t cp) {
    *o++ = '\\';
    switch (cp) {
    case '\n': *o++ = 'n'; break;
    case '\t': *o++ = 't'; break;
    case '\r': *o++ = 'r'; break;
    case 0x1B: *o++ = 'e'; break;
    default:
        *o++ = 'x';
        *o++ = kHex[cp >> 4 & 0xF];
        *o++ = kHex[cp & 0xF];
    }
    return o;
}

}  // namespace

void nrc_diag_set_escaped(nrc_diag *diag, const char *file, uint32_t line, uint32_t column,
                          const char *code, const char *message, size_t length) {
    if (!diag) return;
    if (!message || length > (SIZE_MAX - 1) / 4) {
        nrc_diag_set_n(diag, file, line, column, code, message, length);
        return;
    }
    // At most four output bytes ("\xNN") per input byte.
    char *out = static_cast<char *>(std::malloc(4 * length + 1));
    if (!out) {
        nrc_diag_set_n(diag, file, line, column, code, message, length);
        return;
    }
    auto *p = reinterpret_cast<const unsigned char *>(message);
    char *o = out;
    size_t i = 0;
    while (i < length) {
        size_t width;
        uint32_t cp = nrc_utf8_decode(p + i, length - i, &width);
        if (cp == kNrcReplacement && width == 1) {
            o = put_escape(o, p[i]);
        } else if (cp < 0x20 || cp == 0x7F) {
            o = put_escape(o, cp);
        } else if (cp >= 0x80 && cp <= 0x9F) {
            // C1 controls (CSI among them) as their two encoded bytes.
            o = put_escape(o, p[i]);
            o = put_escape(o, p[i + 1]);
        } else {
            std::memcpy(o, p + i, width);
            o += width;
        }
        i += width;
    }
    nrc_diag_set_n(diag, file, line, column, code, out, static_cast<size_t>(o - out));
    std::free(out);
}
