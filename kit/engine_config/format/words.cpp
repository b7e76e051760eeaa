#include "engine_config/format/format.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace kit {

namespace {

// The text with its first grapheme cluster upper-cased, the rest unchanged.
std::string capitalisedFirst(std::string_view word) {
    if (word.empty()) return {};
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    int32_t end = 1;
    if (U_SUCCESS(status)) {
        it->setText(text);
        end = it->next();
        if (end == icu::BreakIterator::DONE) end = text.length();
    }
    icu::UnicodeString first(text, 0, end);
    first.toUpper(icu::Locale::getRoot());
    std::string out;
    first.toUTF8String(out);
    icu::UnicodeString(text, end).toUTF8String(out);
    return out;
}

} // namespace

std::string Format::words(std::string_view text, bool titleCase) {
    std::string spaced(text);
    for (char &c : spaced)
        if (c == '-' || c == '_') c = ' ';
    if (!titleCase) return capitalisedFirst(spaced);
    std::string out;
    std::size_t i = 0;
    while (i < spaced.size()) {
        const std::size_t end = std::min(spaced.find(' ', i), spaced.size());
        if (end > i) {
            if (!out.empty()) out += ' ';
            out += capitalisedFirst(std::string_view(spaced).substr(i, end - i));
        }
        i = end + 1;
    }
    return out;
}

} // namespace kit
