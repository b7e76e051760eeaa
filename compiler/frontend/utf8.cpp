#include "frontend/utf8.h"

extern "C" int nrc_semantics_decode_rune(const char *bytes, size_t length, uint32_t *out_cp,
                                         size_t *out_width) {
    if (!out_cp || !out_width) return 0;
    if (!bytes && length != 0) return 0;
    if (length >= (size_t{1} << 63)) return 0;
    *out_cp = nrc_utf8_decode(reinterpret_cast<const unsigned char *>(bytes), length, out_width);
    return 1;
}
