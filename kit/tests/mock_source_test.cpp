#include <QEventLoop>

#include <chrono>
#include <exception>
#include <set>
#include <stdexcept>

#include <qcoro/qcorotimer.h>

#include "traffic/demo/mock_catalog.h"
#include "traffic/demo/mock_source.h"

using namespace kit;

namespace {

// The task's value, running this thread's event loop until it has one.
template <class T>
T await(QCoro::Task<T> task) {
    std::optional<T> result;
    std::exception_ptr failure;
    QEventLoop loop;
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        try {
            result.emplace(co_await std::move(task));
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = run();
    if (!done) loop.exec();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

} // namespace

TEST(MockSource, StartsAsARunningDemoInstallation) {
    const TimePoint before = TimePoint::now();
    MockSource source(std::make_shared<DemoClock>(60, before), Calendar::utc());
    const ServiceState state = source.state();
    EXPECT_EQ(state.engine, ServiceStatus::running);
    EXPECT_EQ(state.mcp, ServiceStatus::running);
    EXPECT_EQ(state.captureInterface, "en0");
    EXPECT_NEAR(*state.engineSince - before, -13320, 5);
    ASSERT_TRUE(state.storage);
    EXPECT_EQ(state.storage->historyBytes, 1'210'000'000);
    EXPECT_EQ(state.storage->fileBytes, 1'256'000'000);
    EXPECT_NEAR(*state.storage->oldestFlow - before, -2592000, 5);
    EXPECT_EQ(state.retentionDays, 30);
    EXPECT_EQ(state.databaseCapBytes, 8'589'934'592);
    EXPECT_EQ(state.version, "0.9.0");
    EXPECT_TRUE(state.demo);
    EXPECT_EQ(MockSource::dayBytes, 11'400'000'000);
}

// Every question, for every period, pivot and a spread of filters, at demo speed 60 in a zone
// with a daylight-saving change; answers arrive through the tasks on the pool.
TEST(MockSource, AnswersEveryHistoryQuestionAtSpeedSixty) {
    const Calendar calendar("America/New_York");
    MockSource source(std::make_shared<DemoClock>(60, calendar.startOfDay(CivilDate{2024, 11, 3}) + 3600 * 13), calendar);
    const MockApp &chatgpt = MockCatalog::apps().front();
    const std::vector<std::vector<Filter>> filterSets = {
        {},
        {{Pivot::app, "GitHub", "GitHub", std::nullopt}},
        {{Pivot::host, "ChatGPT|" + chatgpt.hosts.front().name, "h", std::nullopt}},
        {{Pivot::endpoint, "ChatGPT|" + chatgpt.hosts.front().name + "|" + chatgpt.hosts.front().endpoints.front(), "e", std::nullopt}},
        {{Pivot::process, "Arc", "Arc", std::nullopt}},
        {{Pivot::process, "Unattributed", "U", std::nullopt}},
        {{Pivot::port, "443/udp", "443/udp", std::nullopt}},
    };
    std::vector<Period> periods = Period::presets();
    periods.push_back(Period::day(source.now() - 5 * 86400));
    periods.push_back(Period::day(source.now() + 5 * 86400));
    for (const Period &period : periods)
        for (const std::vector<Filter> &filters : filterSets) {
            for (const Pivot pivot : allCases<Pivot>()) {
                const UsageAnswer answer = await(source.usageAndTotal(period, pivot, filters));
                EXPECT_FALSE(answer.partial);
                EXPECT_EQ(answer.total.key(), "total");
                std::set<std::string> keys;
                for (const UsageRow &row : answer.rows) EXPECT_TRUE(keys.insert(row.key()).second) << row.key();
            }
            for (const FlowRecord &record : await(source.flows(period, filters, 20)))
                EXPECT_TRUE(filters.empty() || filters.front().pivot != Pivot::app || record.app == filters.front().key);
        }
    EXPECT_EQ(await(source.days(3)).size(), 3u);
    EXPECT_LE(await(source.flows(TimeInterval{source.now() - 600, source.now()}, 10)).size(), 10u);
    EXPECT_EQ(await(source.rateHistory(TimeInterval{source.now() - 600, source.now()}, 60, Pivot::app, 5)),
              std::nullopt);
}

TEST(MockSource, NegativeAndZeroSpeedsStillAnswer) {
    for (const double speed : {0.0, -1e12}) {
        MockSource source(std::make_shared<DemoClock>(speed, TimePoint{86400}), Calendar::utc());
        EXPECT_EQ(await(source.usage(Period::today(), Pivot::app, {})).size(), 19u);
        EXPECT_EQ(await(source.days(2)).size(), 2u);
        EXPECT_NO_THROW(await(source.flows(Period::week(), {}, 5)));
    }
}

namespace {

// A history whose usage looks, after its first suspension, whether total has started, and
// whose answers can fail on demand.
class ProbeReading : public HistoryReading {
public:
    bool totalStarted = false;
    bool sawTotalStarted = false;
    bool failUsage = false;
    bool failTotal = false;

    QCoro::Task<std::vector<UsageRow>> usage(Period, Pivot, std::vector<Filter>) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        sawTotalStarted = totalStarted;
        if (failUsage) throw std::runtime_error("usage failed");
        co_return std::vector<UsageRow>{UsageRow(Pivot::app, "a", "a")};
    }
    QCoro::Task<UsageRow> total(Period, std::vector<Filter>) override {
        totalStarted = true;
        co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        if (failTotal) throw std::runtime_error("total failed");
        co_return UsageRow(Pivot::app, "total", "All traffic");
    }
    QCoro::Task<std::vector<DaySummary>> days(std::int64_t) override { co_return {}; }
    QCoro::Task<std::vector<FlowRecord>> flows(Period, std::vector<Filter>, std::int64_t) override { co_return {}; }
    QCoro::Task<std::vector<FlowRecord>> flows(TimeInterval, std::int64_t) override { co_return {}; }
};

} // namespace

TEST(HistoryReading, UsageAndTotalAskBothBeforeAwaitingEither) {
    ProbeReading probe;
    const UsageAnswer answer = await(probe.usageAndTotal(Period::today(), Pivot::app, {}));
    EXPECT_TRUE(probe.sawTotalStarted);
    EXPECT_EQ(answer.rows.size(), 1u);
    EXPECT_EQ(answer.total.key(), "total");
    EXPECT_FALSE(answer.partial);

    for (const auto &[failUsage, failTotal, message] :
         {std::tuple{true, false, "usage failed"}, std::tuple{false, true, "total failed"}, std::tuple{true, true, "usage failed"}}) {
        ProbeReading failing;
        failing.failUsage = failUsage;
        failing.failTotal = failTotal;
        try {
            await(failing.usageAndTotal(Period::today(), Pivot::app, {}));
            FAIL() << message;
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}
