#pragma once

// The Gregorian calendar of one IANA time zone and one locale, as a plain value. Zone rules come
// from the system's tz database through Qt; the header itself stays free of Qt.

#include <memory>
#include <string>

#include "base/time_point.h"

namespace kit {

struct CivilDate {
    int year = 1970;
    int month = 1; // 1 ... 12
    int day = 1;   // 1 ... 31
    CivilDate addingDays(int days) const;
    friend bool operator==(const CivilDate &, const CivilDate &) = default;
    friend auto operator<=>(const CivilDate &, const CivilDate &) = default;
};

class Calendar {
public:
    // An unknown zone id falls back to UTC; zoneId() then reports "UTC".
    explicit Calendar(const std::string &zoneId, const std::string &locale = "en_US");
    static Calendar utc();
    // The system's zone and the user's locale, read at the moment of the call.
    static Calendar current();

    const std::string &zoneId() const { return zoneId_; }
    const std::string &locale() const { return locale_; }

    CivilDate date(TimePoint t) const;
    // The first instant of a day: local midnight, or the first existing instant when midnight
    // was skipped by a clock change.
    TimePoint startOfDay(CivilDate day) const;
    TimePoint startOfDay(TimePoint t) const { return startOfDay(date(t)); }
    // The same wall-clock time `days` calendar days away (23 or 25 hours across a clock change);
    // a wall-clock time the clocks skip moves forward by the gap.
    TimePoint addingDays(TimePoint t, int days) const;
    bool isSameDay(TimePoint a, TimePoint b) const { return date(a) == date(b); }
    int hour(TimePoint t) const;
    int minute(TimePoint t) const;
    // Sunday = 1 ... Saturday = 7.
    int weekday(TimePoint t) const;
    // Seconds east of UTC at t.
    int utcOffset(TimePoint t) const;

    friend bool operator==(const Calendar &a, const Calendar &b) {
        return a.zoneId_ == b.zoneId_ && a.locale_ == b.locale_;
    }

    struct Zone;

private:
    std::string zoneId_;
    std::string locale_;
    std::shared_ptr<const Zone> zone_;
};

} // namespace kit
