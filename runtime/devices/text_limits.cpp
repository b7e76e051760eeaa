#include "text_limits.h"

#include <cstring>

#include "base/utf8.h"

size_t utf8_whole_prefix(const char *text, size_t length, size_t max) {
    if (length <= max) return length;
    size_t cut = max;
    /* Back over continuation bytes to the lead byte of the character at the cut. */
    size_t lead = cut;
    while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) lead--;
    if (lead == cut) return cut;
    const utf8_step step = utf8_next(reinterpret_cast<const unsigned char *>(text + lead), length - lead);
    return step.well_formed && lead + step.length <= cut ? lead + step.length : lead;
}

void copy_limited_utf8(char *out, const char *text, size_t max) {
    out[0] = '\0';
    if (text == nullptr) return;
    const size_t length = utf8_whole_prefix(text, strnlen(text, max + 4), max);
    if (!utf8_is_well_formed(text, length)) return;
    std::memcpy(out, text, length);
    out[length] = '\0';
}
