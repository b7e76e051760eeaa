#include <gtest/gtest.h>

#include "engine_config/format/format.h"

using kit::Calendar;
using kit::Format;
using kit::TimePoint;

TEST(FormatWords, SeparatorsAndFirstCharacters) {
    const struct {
        const char *text;
        bool title;
        const char *words;
    } cases[] = {
        {"mac_os-x", false, "Mac os x"},
        {"video_streaming", true, "Video Streaming"},
        {"__a--b_ c__", true, "A B C"},
        {"_x", false, " x"},
        {"", true, ""},
        {"", false, ""},
        {"---", true, ""},
        {"\xC3\x9F" "x", false, "SSx"},                // ß takes the full mapping
        {"e\xCC\x81t\xC3\xA9", false, "E\xCC\x81t\xC3\xA9"}, // the whole first cluster, rest unchanged
        {"\xC3\xA9t\xC3\xA9 d_x", true, "\xC3\x89t\xC3\xA9 D X"},
        {"iOS", false, "IOS"},
    };
    for (const auto &c : cases) EXPECT_EQ(Format::words(c.text, c.title), c.words) << c.text;
}

TEST(FormatDayTitle, TodayYesterdayAndTheDayInTheCalendarsZone) {
    const Calendar kolkata("Asia/Kolkata", "en_US");
    const TimePoint now{1718483400}; // 2024-06-16 02:00 IST (still 06-15 in UTC)
    EXPECT_EQ(Format::dayTitle(now - 7000, now, kolkata), "Today");
    EXPECT_EQ(Format::dayTitle(now - 8000, now, kolkata), "Yesterday"); // 23:46 IST the day before
    EXPECT_EQ(Format::dayTitle(now - 3 * 86400, now, kolkata), "Thursday, June 13");
    EXPECT_EQ(Format::dayTitle(now, now + 2 * 86400, kolkata), "Sunday, June 16");
    EXPECT_EQ(Format::dayTitle(now, now + 2 * 86400, Calendar("UTC", "en_US")), "Saturday, June 15");
    EXPECT_EQ(Format::dayTitle(now, now + 2 * 86400, Calendar("Asia/Kolkata", "de_DE")), "Sonntag, 16. Juni");
}
