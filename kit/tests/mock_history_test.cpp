#include <set>
#include <sstream>

#include "test_support.h"

#include "traffic/demo/mock_catalog.h"
#include "traffic/demo/mock_history.h"

using namespace kit;

namespace {

// Demo now at a local wall-clock time of a zone.
struct Moment {
    Calendar calendar;
    TimePoint now;
    MockHistory::Now clock() const {
        return [t = now] { return t; };
    }
};

Moment at(const char *zone, CivilDate day, int hour, int minute = 0) {
    Calendar calendar(zone);
    return {calendar, calendar.startOfDay(day) + hour * 3600.0 + minute * 60.0};
}

std::int64_t bytes(const UsageRow &row) { return row.traffic.bytesIn + row.traffic.bytesOut; }

const CivilDate wednesday{2024, 6, 12};

} // namespace

TEST(MockHistory, TodayByAppFillsTheDayUpToNow) {
    for (const char *zone : {"UTC", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe"}) {
        SCOPED_TRACE(zone);
        const Moment m = at(zone, wednesday, 12);
        const auto rows = MockHistory::usage(Period::today(), Pivot::app, {}, m.clock(), m.calendar);
        ASSERT_EQ(rows.size(), 19u);
        EXPECT_EQ(rows.front().key(), "ChatGPT");
        for (const UsageRow &row : rows) {
            ASSERT_EQ(row.series.size(), 288u) << row.key();
            for (std::size_t j = 1; j < row.series.size(); ++j) EXPECT_EQ(row.series[j] .start - row.series[j - 1].start, 300.0);
            for (const SeriesPoint &p : row.series)
                if (p.start >= m.now) EXPECT_EQ(p.total(), 0);
            EXPECT_GE(row.flows, 1);
            EXPECT_EQ(row.historyKey().text(), row.key());
        }
        for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_GE(bytes(rows[i - 1]), bytes(rows[i]));
    }
}

TEST(MockHistory, DaylightSavingDaysHaveTheirBucketCount) {
    const struct {
        CivilDate day;
        std::size_t buckets;
    } cases[] = {{{2024, 3, 10}, 276}, {{2024, 11, 3}, 300}, {{2024, 3, 11}, 288}};
    for (const auto &c : cases) {
        const Moment m = at("America/New_York", c.day, 20);
        EXPECT_EQ(MockHistory::usage(Period::today(), Pivot::app, {}, m.clock(), m.calendar).front().series.size(), c.buckets);
        EXPECT_EQ(MockHistory::days(1, m.clock(), m.calendar).front().series.size(), c.buckets);
    }
}

TEST(MockHistory, RepeatsItselfAndOnlyThePartialBucketChanges) {
    const Moment m = at("Europe/Berlin", wednesday, 12, 2);
    const auto first = MockHistory::usage(Period::today(), Pivot::endpoint, {}, m.clock(), m.calendar);
    EXPECT_EQ(MockHistory::usage(Period::today(), Pivot::endpoint, {}, m.clock(), m.calendar), first);
    const Moment later{m.calendar, m.now + 300};
    const auto second = MockHistory::usage(Period::today(), Pivot::endpoint, {}, later.clock(), later.calendar);
    ASSERT_EQ(second.size(), first.size());
    for (const UsageRow &before : first) {
        const auto after = std::find_if(second.begin(), second.end(), [&](const UsageRow &r) { return r.key() == before.key(); });
        ASSERT_NE(after, second.end());
        for (std::size_t j = 0; j < before.series.size(); ++j) {
            if (before.series[j].start + 300 <= m.now) EXPECT_EQ(after->series[j], before.series[j]) << before.key() << j;
            else if (before.series[j].start <= m.now) EXPECT_NE(after->series[j], before.series[j]) << before.key() << j;
        }
    }
}

TEST(MockHistory, FiltersNarrowTheAnswer) {
    const Moment m = at("UTC", wednesday, 15);
    const auto usage = [&](Pivot pivot, std::vector<Filter> filters) {
        return MockHistory::usage(Period::today(), pivot, filters, m.clock(), m.calendar);
    };
    const MockApp &chatgpt = MockCatalog::apps().front();
    const Filter firstHost{Pivot::host, "ChatGPT|" + chatgpt.hosts.front().name, "host", std::nullopt};

    const auto all = usage(Pivot::app, {});
    const auto scaled = usage(Pivot::app, {firstHost});
    ASSERT_EQ(scaled.size(), 1u);
    const auto whole = std::find_if(all.begin(), all.end(), [](const UsageRow &r) { return r.key() == "ChatGPT"; });
    EXPECT_NEAR(static_cast<double>(bytes(scaled.front())), 0.9 * static_cast<double>(bytes(*whole)),
                2.0 * static_cast<double>(whole->series.size()));
    const auto byHost = usage(Pivot::host, {firstHost});
    ASSERT_EQ(byHost.size(), 1u);
    EXPECT_EQ(byHost.front().label, chatgpt.hosts.front().name);

    const auto unattributed = usage(Pivot::process, {{Pivot::process, "Unattributed", "U", std::nullopt}});
    ASSERT_EQ(unattributed.size(), 1u);
    EXPECT_EQ(unattributed.front().key(), "Unattributed");
    EXPECT_EQ(unattributed.front().detail, "unknown_udp");
    EXPECT_EQ(unattributed.front().category, std::nullopt);
    std::set<std::string> apps;
    for (const UsageRow &row : usage(Pivot::app, {{Pivot::process, "Unattributed", "U", std::nullopt}})) apps.insert(row.key());
    EXPECT_EQ(apps, (std::set<std::string>{"dns", "unknown_udp"}));

    std::vector<std::string> ports;
    for (const UsageRow &row : usage(Pivot::port, {})) ports.push_back(row.key());
    EXPECT_EQ(std::set<std::string>(ports.begin(), ports.end()),
              (std::set<std::string>{"443/tcp", "443/udp", "22/tcp", "53/udp", "5353/udp"}));
    EXPECT_EQ(ports.size(), 5u);

    const std::string otherHost = MockCatalog::apps()[2].hosts.front().name; // Anthropic's
    const std::vector<std::vector<Filter>> empty = {
        {firstHost, {Pivot::host, "ChatGPT|" + chatgpt.hosts[1].name, "h2", std::nullopt}},
        {{Pivot::endpoint, "ChatGPT|" + otherHost + "|160.79.104.10", "e", std::nullopt}},
        {{Pivot::endpoint, "ChatGPT|" + chatgpt.hosts.front().name + "|10.9.9.9", "e", std::nullopt}},
        {{Pivot::port, "443/tcp", "p", std::nullopt}, {Pivot::app, "dns", "a", std::nullopt}},
        {{Pivot::host, "ChatGPT", "malformed", std::nullopt}},
    };
    for (const auto &filters : empty) {
        EXPECT_TRUE(usage(Pivot::app, filters).empty()) << filters.front().key;
        EXPECT_TRUE(MockHistory::flows(Period::today(), filters, 10, m.clock(), m.calendar).empty());
    }
    const auto endpoint = usage(Pivot::endpoint, {{Pivot::endpoint, "ChatGPT|" + chatgpt.hosts.front().name + "|" +
                                                                          chatgpt.hosts.front().endpoints.front(), "e", std::nullopt}});
    ASSERT_EQ(endpoint.size(), 1u);
    EXPECT_EQ(endpoint.front().label, chatgpt.hosts.front().endpoints.front());
}

TEST(MockHistory, TotalIsTheSumOfTheRows) {
    for (const Period &period : {Period::today(), Period::lastHour(), Period::week(), Period::month(), Period::yesterday()}) {
        const Moment m = at("America/New_York", {2024, 11, 3}, 18);
        const auto rows = MockHistory::usage(period, Pivot::app, {}, m.clock(), m.calendar);
        const UsageRow total = MockHistory::total(period, {}, m.clock(), m.calendar);
        EXPECT_EQ(total.key(), "total");
        EXPECT_EQ(total.label, "All traffic");
        EXPECT_EQ(total.rttMs, std::nullopt);
        const TimeInterval range = period.range(m.now, m.calendar);
        EXPECT_EQ(total.firstSeen, range.start);
        EXPECT_EQ(total.lastSeen, range.end);
        Traffic sum;
        std::vector<std::int64_t> points(total.series.size());
        for (const UsageRow &row : rows) {
            sum = sum + row.traffic;
            for (std::size_t j = 0; j < points.size(); ++j) points[j] += row.series[j].total();
        }
        EXPECT_EQ(total.traffic, sum);
        for (std::size_t j = 0; j < points.size(); ++j) EXPECT_EQ(total.series[j].total(), points[j]);
    }
    const Moment m = at("UTC", wednesday, 9);
    EXPECT_EQ(MockHistory::total(Period::today(), {{Pivot::app, "Slack", "Slack chat", std::nullopt}}, m.clock(), m.calendar).label,
              "Slack chat");
}

TEST(MockHistory, DaySummariesRunNewestFirst) {
    const Moment m = at("Europe/London", {2024, 3, 31}, 10); // a Sunday, and the clocks go forward
    const auto days = MockHistory::days(3, m.clock(), m.calendar);
    ASSERT_EQ(days.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(days[i].day, m.calendar.startOfDay(CivilDate{2024, 3, 31}.addingDays(-static_cast<int>(i))));
        EXPECT_GE(days[i].appCount, 9);
        EXPECT_LE(days[i].appCount, 16);
        EXPECT_GE(days[i].hostCount, 30);
        EXPECT_LE(days[i].hostCount, 69);
        EXPECT_TRUE(std::set<std::string>({"ChatGPT", "tls1.3", "GitHub", "Anthropic", "Apple"}).contains(*days[i].topApp));
    }
    EXPECT_EQ(days[0].series.size(), 276u);
    for (const SeriesPoint &p : days[0].series)
        if (p.start >= m.now) EXPECT_EQ(p.total(), 0);
    for (const SeriesPoint &p : days[1].series) EXPECT_GT(p.total(), 0);
    EXPECT_TRUE(MockHistory::days(0, m.clock(), m.calendar).empty());
    EXPECT_TRUE(MockHistory::days(-5, m.clock(), m.calendar).empty());
    // Yesterday's summary is today's summary of a day later, filled to its end.
    const Moment next{m.calendar, m.now + 86400};
    const auto filled = MockHistory::days(2, next.clock(), next.calendar)[1].series;
    ASSERT_EQ(filled.size(), days[0].series.size());
    for (std::size_t j = 0; j < filled.size(); ++j)
        if (filled[j].start + 300 <= m.now) EXPECT_EQ(filled[j], days[0].series[j]) << j;
}

TEST(MockHistory, FlowRecordsOfTheLastHour) {
    const Moment m = at("UTC", wednesday, 11);
    const auto flows = MockHistory::flows(Period::lastHour(), {}, 10, m.clock(), m.calendar);
    ASSERT_EQ(flows.size(), 10u);
    for (std::size_t i = 0; i < flows.size(); ++i) {
        const FlowRecord &f = flows[i];
        if (i) EXPECT_GE(flows[i - 1].start, f.start);
        EXPECT_GE(f.flowKey, 36000);
        EXPECT_LE(f.flowKey, 36059);
        EXPECT_EQ(f.score("privacy"), (FlowScore{"privacy", 3, "tracker_companies"}));
        if (f.app == "dns" || f.app == "unknown_udp") EXPECT_EQ(f.process, std::nullopt);
        if (f.baseApp == "quic") EXPECT_EQ(f.rttMs, std::nullopt);
        if (f.process) {
            EXPECT_GE(f.process->pid, 400);
            EXPECT_LT(f.process->pid, 60400);
        }
        EXPECT_GE(f.start, m.now - 3600);
        EXPECT_LT(f.start, m.now);
    }
    EXPECT_EQ(MockHistory::flows(Period::lastHour(), {}, 10, m.clock(), m.calendar), flows);
    EXPECT_TRUE(MockHistory::flows(Period::lastHour(), {}, 0, m.clock(), m.calendar).empty());
    EXPECT_TRUE(MockHistory::flows(Period::lastHour(), {}, -1, m.clock(), m.calendar).empty());
    EXPECT_TRUE(MockHistory::flows(TimeInterval{m.now - 7200, m.now - 3700}, 10, m.clock(), m.calendar).empty());
    EXPECT_FALSE(MockHistory::flows(TimeInterval{m.now - 600, m.now}, 50, m.clock(), m.calendar).empty());
    // Early in the day most attempts fall after now and are lost.
    const Moment early = at("UTC", wednesday, 0, 30);
    EXPECT_LT(MockHistory::flows(Period::today(), {}, 100, early.clock(), early.calendar).size(), 100u);
}

TEST(MockHistory, TimeBefore1970SaturatesInsteadOfOverflowing) {
    EXPECT_EQ(MockHistory::seconds(TimePoint{-5}), 0u);
    EXPECT_EQ(MockHistory::seconds(TimePoint{1e30}), UINT64_MAX);
    EXPECT_EQ(MockHistory::seconds(TimePoint{std::numeric_limits<double>::quiet_NaN()}), 0u);
    EXPECT_EQ(MockHistory::seconds(TimePoint{1718200000.9}), 1718200000u);
    const Calendar utc = Calendar::utc();
    const MockHistory::Now past = [] { return TimePoint{-3.0e9}; };
    EXPECT_EQ(MockHistory::usage(Period::today(), Pivot::app, {}, past, utc).size(), 19u);
    EXPECT_FALSE(MockHistory::flows(Period::lastHour(), {}, 5, past, utc).empty());
}

TEST(MockHistory, PortKeys) {
    EXPECT_EQ(MockHistory::portKey(443, 6), "443/tcp");
    EXPECT_EQ(MockHistory::portKey(5353, 17), "5353/udp");
    EXPECT_EQ(MockHistory::portKey(53, 1), "53/tcp");
}

// The day's five-minute buckets follow the tz database's length of that local day.
TEST(MockHistory, TodayHasADayOfBucketsByTheZoneDatabase) {
    const struct {
        const char *zone;
        CivilDate day;
    } cases[] = {
        {"America/New_York", {2024, 3, 10}}, {"America/New_York", {2024, 11, 3}}, {"America/New_York", {2024, 6, 1}},
        {"Europe/Berlin", {2024, 3, 31}},    {"Europe/Berlin", {2024, 10, 27}},    {"Australia/Sydney", {2024, 4, 7}},
        {"Asia/Kolkata", {2024, 3, 10}},     {"Pacific/Auckland", {2024, 9, 29}},
    };
    std::string input;
    for (const auto &c : cases)
        input += std::string(c.zone) + " " + std::to_string(c.day.year) + " " + std::to_string(c.day.month) + " " +
                 std::to_string(c.day.day) + "\n";
    const auto result = kit_test::runCommand("python3 " NV_KIT_ORACLE_DIR "/day_length.py", input);
    ASSERT_EQ(result.status, 0) << "python3 with zoneinfo is required: " << result.output;
    std::istringstream lines(result.output);
    for (const auto &c : cases) {
        long seconds = 0;
        ASSERT_TRUE(lines >> seconds);
        const Moment m = at(c.zone, c.day, 21);
        EXPECT_EQ(MockHistory::usage(Period::today(), Pivot::app, {}, m.clock(), m.calendar).front().series.size(),
                  static_cast<std::size_t>(seconds / 300))
            << c.zone;
    }
}

// Values pinned on this platform (glibc's exp and the tz database): a change to a seed, a draw
// order or a constant shows here first.
TEST(MockHistory, GoldenAnswersAtAFixedDemoTime) {
    const Moment m = at("UTC", wednesday, 12);
    const UsageRow top = MockHistory::usage(Period::today(), Pivot::app, {}, m.clock(), m.calendar).front();
    EXPECT_EQ(top.key(), "ChatGPT");
    EXPECT_EQ(top.traffic.bytesIn, 433710389);
    EXPECT_EQ(top.traffic.bytesOut, 95204662);
    EXPECT_EQ(top.flows, 1216);
    const DaySummary day = MockHistory::days(1, m.clock(), m.calendar).front();
    EXPECT_EQ(day.traffic.bytesIn, 1568681172);
    EXPECT_EQ(day.traffic.bytesOut, 392170244);
    EXPECT_EQ(day.appCount, 9);
    EXPECT_EQ(day.hostCount, 47);
    EXPECT_EQ(day.topApp, "Anthropic");
    const FlowRecord newest = MockHistory::flows(Period::lastHour(), {}, 10, m.clock(), m.calendar).front();
    EXPECT_EQ(newest.flowKey, 36016);
    EXPECT_EQ(newest.app, "LaunchDarkly");
    EXPECT_EQ(newest.destination, "52.71.176.50");
    EXPECT_EQ(newest.traffic.bytesIn, 11250);
}
