#include "base/utf8.h"

#include <cstring>

bool utf8_is_well_formed(const char *text, size_t length) {
    if (text == nullptr) return length == 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    size_t i = 0;
    while (i < length) {
        const utf8_step step = utf8_next(bytes + i, length - i);
        if (!step.well_formed) return false;
        i += step.length;
    }
    return true;
}

size_t utf8_repaired_length(const char *text, size_t length) {
    if (text == nullptr) return 0;
    size_t total = 0;
    utf8_repair_each(text, length, [&](const char *, size_t n) { total += n; });
    return total;
}

size_t utf8_repair(const char *text, size_t length, char *out, size_t capacity) {
    if (text == nullptr) length = 0;
    size_t total = 0, used = 0;
    bool cut = capacity == 0;
    utf8_repair_each(text, length, [&](const char *piece, size_t n) {
        total += n;
        if (cut) return;
        if (used + n < capacity) {
            std::memcpy(out + used, piece, n);
            used += n;
            return;
        }
        cut = true;
        /* Keep the whole characters that still fit; none is ever split. */
        const auto *bytes = reinterpret_cast<const unsigned char *>(piece);
        size_t k = 0;
        while (k < n) {
            const utf8_step step = utf8_next(bytes + k, n - k);
            if (used + step.length >= capacity) break;
            std::memcpy(out + used, piece + k, step.length);
            used += step.length;
            k += step.length;
        }
    });
    if (capacity != 0) out[used] = '\0';
    return total;
}
