#pragma once

// Display forms of names and days shared by the engine settings and the traffic views.

#include <string>
#include <string_view>

#include "base/calendar.h"
#include "base/time_point.h"

namespace kit {

struct Format {
    // Hyphens and underscores become spaces. Without title case only the first character is
    // upper-cased ("mac_os-x" gives "Mac os x"); with it, the text is split at spaces, empty
    // words dropped, each word's first character upper-cased, and the words joined by one space.
    // A character is a grapheme cluster, upper-cased with the full locale-free mapping (ß → SS).
    static std::string words(std::string_view text, bool titleCase);

    // "Today", "Yesterday" (the day of now − 86400 s), else the day in the calendar's locale with
    // the full weekday, the day of the month and the full month name, without a year.
    static std::string dayTitle(TimePoint point, TimePoint now, const Calendar &calendar);
};

} // namespace kit
