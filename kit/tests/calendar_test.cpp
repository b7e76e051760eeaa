#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "base/calendar.h"
#include "test_support.h"

using kit::Calendar;
using kit::CivilDate;
using kit::TimePoint;

namespace {

struct ZoneCase {
    const char *zone;
    double epoch;
    int days;
};

std::string isoDate(CivilDate d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

} // namespace

// Day boundaries, calendar-day steps and wall-clock fields agree with Python's zoneinfo over
// the same tz database, on days with clock changes and in zones with odd offsets.
TEST(Calendar, AgreesWithZoneinfo) {
    const ZoneCase cases[] = {
        {"UTC", 0, 1},
        {"UTC", 1718470800.25, -6},
        {"America/New_York", 1710082800, -1},    // 2024-03-10 11:00 EDT, the 23-hour day
        {"America/New_York", 1710050400, 1},     // 2024-03-10 01:00 EST, before the change
        {"America/New_York", 1710165600, -6},    // 2024-03-11 10:00, a week reaching over it
        {"America/New_York", 1730649600, -1},    // 2024-11-03 11:00 EST, the 25-hour day
        {"America/New_York", 1730611800, 1},     // 2024-11-03 01:30 EDT, the first of two 01:30s
        {"America/New_York", 1730615400, -29},   // 2024-11-03 01:30 EST, the second
        {"Asia/Kolkata", 1718483400, 1},         // 2024-06-16 02:00 IST, +05:30
        {"Asia/Kolkata", 1718475600, -29},       // 2024-06-15 23:50 IST
        {"America/Santiago", 1725811200, -1},    // 2024-09-08 13:00, the day that starts at 01:00
        {"America/Santiago", 1725852600, -1},    // 2024-09-09 00:30, the day after it
        {"America/Santiago", 1725940800, -6},    // 2024-09-10, a week reaching over it
        {"America/Santiago", 1712458800, 1},     // 2024-04-06 23:00 -04, after clocks fell back
    };
    std::ostringstream input;
    input.precision(17);
    for (const ZoneCase &c : cases) input << c.zone << ' ' << c.epoch << ' ' << c.days << '\n';
    const auto result = kit_test::runCommand("python3 " NV_KIT_ORACLE_DIR "/zone_table.py", input.str());
    ASSERT_EQ(result.status, 0) << "python3 with zoneinfo is required: " << result.output;

    std::istringstream lines(result.output);
    for (const ZoneCase &c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.epoch));
        std::string date;
        double start = 0, shiftedStart = 0, shifted = 0;
        int weekday = 0, hour = 0, minute = 0;
        ASSERT_TRUE(lines >> date >> start >> shiftedStart >> shifted >> weekday >> hour >> minute);
        const Calendar calendar(c.zone);
        ASSERT_EQ(calendar.zoneId(), c.zone);
        const TimePoint t{c.epoch};
        EXPECT_EQ(isoDate(calendar.date(t)), date);
        EXPECT_EQ(calendar.startOfDay(t).seconds, start);
        EXPECT_EQ(calendar.startOfDay(calendar.date(t).addingDays(c.days)).seconds, shiftedStart);
        EXPECT_EQ(calendar.addingDays(t, c.days).seconds, shifted);
        EXPECT_EQ(calendar.weekday(t), weekday);
        EXPECT_EQ(calendar.hour(t), hour);
        EXPECT_EQ(calendar.minute(t), minute);
    }
}

TEST(Calendar, UnknownZoneIsUtcAndEqualityFollowsZoneAndLocale) {
    const Calendar unknown("Nowhere/Special");
    EXPECT_EQ(unknown.zoneId(), "UTC");
    EXPECT_EQ(Calendar("UTC"), Calendar::utc());
    EXPECT_FALSE(Calendar("UTC", "de_DE") == Calendar("UTC", "en_US"));
}
