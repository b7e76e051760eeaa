#include "engine_config/format/format.h"

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <mutex>

namespace kit {

namespace {

// The locale's pattern for the full weekday, the day and the full month name; a pattern
// generator is costly to build, so each locale's pattern is kept once found.
icu::UnicodeString weekdayDayMonthPattern(const std::string &localeID) {
    static std::mutex lock;
    static std::map<std::string, icu::UnicodeString> patterns;
    const std::lock_guard guard(lock);
    if (const auto found = patterns.find(localeID); found != patterns.end()) return found->second;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icu::Locale(localeID.c_str()), status));
    icu::UnicodeString pattern = U_SUCCESS(status) ? generator->getBestPattern("EEEEdMMMM", status) : "";
    if (U_FAILURE(status) || pattern.isEmpty()) pattern = "EEEE, MMMM d";
    return patterns.emplace(localeID, pattern).first->second;
}

} // namespace

std::string Format::dayTitle(TimePoint point, TimePoint now, const Calendar &calendar) {
    const CivilDate day = calendar.date(point);
    if (day == calendar.date(now)) return "Today";
    if (day == calendar.date(now - 86400)) return "Yesterday";

    // ICU's zone data may differ from the tz database the calendar uses, so the day is computed
    // by the calendar and formatted as noon UTC of that date in UTC.
    const icu::Locale locale(calendar.locale().c_str());
    const icu::UnicodeString pattern = weekdayDayMonthPattern(calendar.locale());
    UErrorCode status = U_ZERO_ERROR;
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
