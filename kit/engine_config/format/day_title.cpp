#include "engine_config/format/format.h"

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace kit {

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
