#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

#include "traffic/history_values.h"

using namespace kit;

namespace {

const Calendar newYork("America/New_York");

// Local wall-clock time in New York in March/November 2024 as an instant (for readability).
TimePoint utcAt(int year, int month, int day, int hour, int minute = 0) {
    const CivilDate d{year, month, day};
    return Calendar::utc().startOfDay(d) + hour * 3600.0 + minute * 60.0;
}

} // namespace

TEST(Period, RangesCountCalendarDaysInTheGivenZone) {
    // Wednesday 2024-03-13 10:00 EDT (14:00 UTC).
    const TimePoint now = utcAt(2024, 3, 13, 14);
    const TimePoint midnight = utcAt(2024, 3, 13, 4);
    EXPECT_EQ(Period::week().range(now, newYork), (TimeInterval{utcAt(2024, 3, 7, 5), now})); // Thursday, EST
    EXPECT_EQ(Period::yesterday().range(now, newYork), (TimeInterval{utcAt(2024, 3, 12, 4), midnight}));
    EXPECT_EQ(Period::today().range(now, newYork), (TimeInterval{midnight, now}));
    EXPECT_EQ(Period::lastHour().range(now, newYork), (TimeInterval{now - 3600, now}));
    EXPECT_EQ(Period::month().range(now, newYork).start, utcAt(2024, 2, 13, 5));

    // A day period ends at now for today and at the next midnight otherwise; drawn, it spans the day.
    EXPECT_EQ(Period::day(now - 60).range(now, newYork), (TimeInterval{midnight, now}));
    EXPECT_EQ(Period::day(now + 86400).range(now, newYork), (TimeInterval{utcAt(2024, 3, 14, 4), utcAt(2024, 3, 14, 4)}));
    const TimePoint clockChange = utcAt(2024, 3, 10, 15);
    const TimeInterval shortDay = Period::day(clockChange).range(now, newYork);
    EXPECT_EQ(shortDay, (TimeInterval{utcAt(2024, 3, 10, 5), utcAt(2024, 3, 11, 4)}));
    EXPECT_EQ(shortDay.duration(), 23 * 3600);
    EXPECT_EQ(Period::today().drawnRange(Period::today().range(clockChange, newYork), newYork).duration(), 23 * 3600);
    EXPECT_EQ(Period::today().drawnRange(Period::today().range(utcAt(2024, 11, 3, 18), newYork), newYork).duration(),
              25 * 3600);
    EXPECT_EQ(Period::today().drawnRange({midnight, now}, newYork), (TimeInterval{midnight, utcAt(2024, 3, 14, 4)}));
    const TimeInterval week = Period::week().range(now, newYork);
    EXPECT_EQ(Period::week().drawnRange(week, newYork), week);
}

TEST(Period, SkippedMidnightStartsTheDayAtItsFirstInstant) {
    // Santiago skipped 2024-09-08 00:00: the day runs from 01:00 (04:00 UTC) to the next midnight.
    const Calendar santiago("America/Santiago");
    const TimePoint noon = utcAt(2024, 9, 8, 15);
    EXPECT_EQ(Period::today().range(noon, santiago).start, utcAt(2024, 9, 8, 4));
    EXPECT_EQ(Period::day(noon).range(utcAt(2024, 9, 20, 0), santiago),
              (TimeInterval{utcAt(2024, 9, 8, 4), utcAt(2024, 9, 9, 3)}));
    EXPECT_EQ(Period::yesterday().range(utcAt(2024, 9, 9, 15), santiago).start, utcAt(2024, 9, 8, 4));
}

TEST(Period, TablesEqualityAndLabels) {
    const TimePoint now = utcAt(2024, 3, 13, 14);
    const Calendar utc = Calendar::utc();
    EXPECT_EQ(Period::presets().size(), 5u);
    EXPECT_EQ(Period::presets()[0], Period::lastHour());
    EXPECT_EQ(Period::presets()[4], Period::month());
    EXPECT_EQ(Period::week().label(), "7 days");
    EXPECT_EQ(Period::month().label(), "30 days");
    EXPECT_EQ(Period::day(now).label(now, utc), "Today");
    EXPECT_EQ(Period::day(now - 86400).label(now, utc), "Yesterday");
    EXPECT_EQ(Period::day(utcAt(2024, 3, 1, 12)).label(now, utc), "Friday, March 1");
    EXPECT_EQ(Period::lastHour().bucket(), 60);
    EXPECT_EQ(Period::day(now).bucket(), 300);
    EXPECT_EQ(Period::month().bucket(), 21600);
    EXPECT_TRUE(Period::day(now).isSingleDay());
    EXPECT_FALSE(Period::week().isSingleDay());
    // Two instants of one day are two periods.
    EXPECT_NE(Period::day(now), Period::day(now + 1));
    EXPECT_EQ(std::hash<Period>()(Period::day(now)), std::hash<Period>()(Period::day(now)));
}

TEST(Pivot, RawValuesAreExact) {
    EXPECT_EQ(fromRawValue<Pivot>("endpoint"), Pivot::endpoint);
    EXPECT_EQ(fromRawValue<Pivot>("App"), std::nullopt);
    EXPECT_EQ(fromRawValue<Pivot>("endpoint "), std::nullopt);
    EXPECT_EQ(label(Pivot::endpoint), "Destination");
    EXPECT_EQ(pluralLabel(Pivot::process), "programs");
    EXPECT_EQ(allCases<Pivot>().size(), 5u);
}

TEST(HistoryKey, BytesDecideEqualityAndIdentity) {
    const HistoryKey precomposed("caf\xC3\xA9");
    const HistoryKey combining("cafe\xCC\x81");
    EXPECT_NE(precomposed, combining);
    EXPECT_NE(std::hash<HistoryKey>()(precomposed), std::hash<HistoryKey>()(combining));
    EXPECT_EQ(precomposed.identity(), "caf%C3%A9");
    EXPECT_EQ(combining.identity(), "cafe%CC%81");
    EXPECT_EQ(HistoryKey("50%").identity(), "50%25");
    EXPECT_EQ(HistoryKey("a b:\x01").identity(), "a b:\x01");
    EXPECT_EQ(HistoryKey::asciiLowercased("\xC3\x84" "B"), "\xC3\x84" "b");

    EXPECT_TRUE(HistoryKey::same(std::optional<std::string>{}, std::optional<std::string>{}));
    EXPECT_FALSE(HistoryKey::same(std::optional<std::string>{}, std::optional<std::string>{""}));
    EXPECT_FALSE(HistoryKey::same(std::vector<std::string>{"a", "b"}, std::vector<std::string>{"b", "a"}));
}

TEST(UsageRow, KeyAndHistoryKeyMoveTogether) {
    UsageRow row(Pivot::app, "Mail", "Mail");
    EXPECT_EQ(row.id(), "app:Mail");
    EXPECT_EQ(row.historyKey(), HistoryKey("Mail"));
    row.setKey("50%");
    EXPECT_EQ(row.historyKey().text(), "50%");
    EXPECT_EQ(row.id(), "app:50%25");
    EXPECT_EQ(row.filter(), (Filter{Pivot::app, "50%", "Mail", std::nullopt}));

    UsageRow other = row;
    EXPECT_EQ(other, row);
    EXPECT_EQ(std::hash<UsageRow>()(other), std::hash<UsageRow>()(row));
    other.rttMs = 0.0;
    EXPECT_NE(other, row);
}

TEST(UsageRow, Labels) {
    using L = UsageRow::Labels;
    EXPECT_EQ(UsageRow::labels(Pivot::app, "Mail", "TLS", "HTTP", {}), (L{"Mail", "HTTP"}));
    EXPECT_EQ(UsageRow::labels(Pivot::host, "", "TLS", "HTTP", {}), (L{"(no hostname)", "TLS"}));
    EXPECT_EQ(UsageRow::labels(Pivot::endpoint, "192.0.2.1", "TLS", "", std::string("")), (L{"192.0.2.1", "TLS"}));
    EXPECT_EQ(UsageRow::labels(Pivot::endpoint, "192.0.2.1", "TLS", "", std::string("a.example")),
              (L{"192.0.2.1", "a.example"}));
    EXPECT_EQ(UsageRow::labels(Pivot::process, "x", "y", "z", {}), (L{"Unattributed", "attribution not enabled"}));
    EXPECT_EQ(UsageRow::labels(Pivot::port, "443", "TLS", "", {}), (L{"443", "TLS"}));
}

TEST(HistoryMatch, EqualityCoversPayloads) {
    using M = HistoryMatch;
    EXPECT_EQ((M{M::Host{"a", false}}), (M{M::Host{"a", false}}));
    EXPECT_NE((M{M::Host{"a", false}}), (M{M::Host{"a", true}}));
    EXPECT_NE((M{M::Port{443, 6}}), (M{M::Port{443, std::nullopt}}));
    EXPECT_NE((M{M::App{"a"}}), (M{M::Address{"a"}}));
    std::unordered_set<HistoryMatch> set{M{M::App{"a"}}, M{M::Address{"a"}}, M{M::Unattributed{}}};
    EXPECT_EQ(set.size(), 3u);
}

TEST(Counters, SumsSaturateInsteadOfWrapping) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    const Traffic a{max, 1, 2, 3};
    const Traffic b{1, 2, 3, 4};
    EXPECT_EQ(a + b, (Traffic{max, 3, 5, 7}));
    EXPECT_EQ((Traffic{max, max, min, -1}).bytesTotal(), max);
    EXPECT_EQ((Traffic{0, 0, min, -1}).packetsTotal(), min);
    EXPECT_EQ((SeriesPoint{{}, max, 1}).total(), max);
    EXPECT_EQ(Traffic::zero(), (Traffic{0, 0, 0, 0}));
}

TEST(Rate, NegativeZeroIsEqualAndHashesAlike) {
    EXPECT_EQ((Rate{-0.0, 1}), (Rate{0.0, 1}));
    EXPECT_EQ(std::hash<Rate>()(Rate{-0.0, 1}), std::hash<Rate>()(Rate{0.0, 1}));
    EXPECT_EQ((Rate{1.5, 2}).totalBps(), 3.5);
}

TEST(SeriesPoint, RatesBlanksAndCuts) {
    const SeriesPoint p{{}, 1500, 0};
    EXPECT_EQ(p.rate(0.5).inBps, 12000);
    EXPECT_EQ(p.rate(300).inBps, 40);
    EXPECT_EQ((SeriesPoint{{}, 150, 150}).bitsPerSecond(300), 8);

    EXPECT_TRUE(SeriesPoint::blank(0, 0, 1000).empty());
    EXPECT_TRUE(SeriesPoint::blank(0, 10000, 0).empty());
    EXPECT_EQ(SeriesPoint::blank(0, 1, 1000), (std::vector<SeriesPoint>{{{0}, 0, 0}}));
    const auto blank = SeriesPoint::blank(0, 10000, 3000);
    ASSERT_EQ(blank.size(), 4u);
    EXPECT_EQ(blank[3].start, TimePoint{9});
    // A step that would overflow ends the list instead of wrapping around.
    EXPECT_EQ(SeriesPoint::blank(std::numeric_limits<std::int64_t>::max() - 5,
                                 std::numeric_limits<std::int64_t>::max(), 4)
                  .size(),
              2u);

    const std::vector<SeriesPoint> points{{{0}, 1, 0}, {{300}, 2, 0}, {{600}, 3, 0}};
    EXPECT_EQ(through(points, TimePoint{450}).size(), 2u);
    EXPECT_EQ(through(points, TimePoint{-1}), (std::vector<SeriesPoint>{points[0]}));
    EXPECT_EQ(through(points, std::nullopt), points);
    EXPECT_EQ(through(points, TimePoint{600}), points);
    EXPECT_TRUE(through({}, TimePoint{0}).empty());
}

TEST(RateSample, TrimKeepsTheNewestSampleAtOrBeforeTheCutOff) {
    const std::vector<RateSample> samples{{{0}, {1, 0}}, {{10}, {2, 0}}, {{20}, {3, 0}}, {{30}, {4, 0}}};
    auto trimmed = samples;
    trim(trimmed, 15, TimePoint{40}, 5);
    EXPECT_EQ(totals(trimmed), (std::vector<double>{3, 4}));
    trimmed = samples;
    trim(trimmed, 30, TimePoint{40}, 5); // cut-off 5
    EXPECT_EQ(trimmed, samples);
    trimmed = samples;
    trim(trimmed, 0, TimePoint{100}, 0);
    EXPECT_EQ(totals(trimmed), (std::vector<double>{4}));
}

TEST(TimePoint, MillisecondsAndFloorDivision) {
    EXPECT_EQ(TimePoint::fromUnixMilliseconds(1500).seconds, 1.5);
    EXPECT_EQ((TimePoint{-0.0015}).unixMilliseconds(), -1);
    EXPECT_EQ((TimePoint{1e300}).unixMilliseconds(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ((TimePoint{-std::numeric_limits<double>::infinity()}).unixMilliseconds(),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ((TimePoint{std::numeric_limits<double>::quiet_NaN()}).unixMilliseconds(), 0);
    EXPECT_EQ(floorDivided(7, 2), 3);
    EXPECT_EQ(floorDivided(-7, 2), -4);
    EXPECT_EQ(floorDivided(-8, 2), -4);
    EXPECT_EQ(floorDivided(7, -2), -4);
    EXPECT_DEATH(floorDivided(1, 0), "outside");
    EXPECT_DEATH(floorDivided(std::numeric_limits<std::int64_t>::min(), -1), "outside");
}

TEST(DaySummary, EqualityCoversEveryField) {
    DaySummary a{{86400}, {1, 2, 3, 4}, 5, 6, 7, std::nullopt, {}};
    DaySummary b = a;
    EXPECT_EQ(a, b);
    b.topApp = "";
    EXPECT_NE(a, b);
    EXPECT_EQ(a.id(), TimePoint{86400});
}
