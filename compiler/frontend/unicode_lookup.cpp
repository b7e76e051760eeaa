#include <algorithm>
#include <iterator>

#include "frontend/unicode_tables.h"

namespace {

bool in_ranges(const nrc_unicode_range *begin, const nrc_unicode_range *end, uint32_t cp) {
    // First row whose last reaches cp; it covers cp exactly when it starts at or before it.
    auto row = std::lower_bound(begin, end, cp,
                                [](const nrc_unicode_range &r, uint32_t c) { return r.last < c; });
    return row != end && row->first <= cp;
}

}  // namespace

bool nrc_unicode_printable(uint32_t cp) {
    // ASCII is the common case; the table agrees: U+0020 to U+007E.
    if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
    return in_ranges(std::begin(nrc_unicode_print), std::end(nrc_unicode_print), cp);
}

bool nrc_unicode_is_space(uint32_t cp) {
    return in_ranges(std::begin(nrc_unicode_space), std::end(nrc_unicode_space), cp);
}

uint32_t nrc_unicode_to_lower(uint32_t cp) {
    if (cp > 0x10FFFF) return cp;
    auto c = static_cast<int32_t>(cp);
    auto row = std::lower_bound(std::begin(nrc_unicode_lower), std::end(nrc_unicode_lower), c,
                                [](const nrc_unicode_case &r, int32_t v) { return r.last < v; });
    if (row == std::end(nrc_unicode_lower) || row->first > c) return cp;
    if (row->stride == 0 ? c != row->first : (c - row->first) % row->stride != 0) return cp;
    return static_cast<uint32_t>(c + row->delta);
}
