#include "engine_config/format/format.h"

#include <unicode/brkiter.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>
#include <algorithm>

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

std::string Format::dayTitle(TimePoint point, TimePoint now, const Calendar &calendar) {
    const CivilDate day = calendar.date(point);
    if (day == calendar.date(now)) return "Today";
    if (day == calendar.date(now - 86400)) return "Yesterday";

    // ICU's zone data may differ from the tz database the calendar uses, so the day is computed
    // by the calendar and formatted as noon UTC of that date in UTC.
    const icu::Locale locale(calendar.locale().c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    icu::UnicodeString pattern = U_SUCCESS(status) ? generator->getBestPattern("EEEEdMMMM", status) : "";
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        pattern = "EEEE, MMMM d";
    }
    icu::SimpleDateFormat formatter(pattern, locale, status);
    if (U_FAILURE(status)) return {};
    formatter.adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
    const double utcNoonMs = (Calendar::utc().startOfDay(day).seconds + 12 * 3600) * 1000.0;
    icu::UnicodeString formatted;
    formatter.format(utcNoonMs, formatted);
    std::string out;
    formatted.toUTF8String(out);
    return out;
}

} // namespace kit
