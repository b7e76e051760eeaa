#include "traffic/demo/mock_source.h"

#include "base/run_on_pool.h"

namespace kit {

MockSource::MockSource(std::shared_ptr<DemoClock> clock, Calendar calendar)
    : clock_(std::move(clock)), calendar_(std::move(calendar)) {
    const TimePoint realNow = TimePoint::now();
    state_.engine = ServiceStatus::running;
    state_.mcp = ServiceStatus::running;
    state_.captureInterface = "en0";
    state_.engineSince = realNow - 13320;
    state_.storage = DatabaseStorage(1'210'000'000, 46'000'000, 4'300'000, 1'256'000'000, realNow - 2592000,
                                     realNow - 2592000);
    state_.retentionDays = 30;
    state_.databaseCapBytes = 8'589'934'592;
    state_.version = "0.9.0";
    state_.demo = true;
}

ServiceState MockSource::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

QCoro::Task<std::vector<UsageRow>> MockSource::usage(Period period, Pivot pivot, std::vector<Filter> filters) {
    return runOnPool([now = demoNow(), calendar = calendar_, period, pivot, filters] {
        return MockHistory::usage(period, pivot, filters, now, calendar);
    });
}

QCoro::Task<UsageRow> MockSource::total(Period period, std::vector<Filter> filters) {
    return runOnPool([now = demoNow(), calendar = calendar_, period, filters] {
        return MockHistory::total(period, filters, now, calendar);
    });
}

QCoro::Task<std::vector<DaySummary>> MockSource::days(std::int64_t limit) {
    return runOnPool([now = demoNow(), calendar = calendar_, limit] { return MockHistory::days(limit, now, calendar); });
}

QCoro::Task<std::vector<FlowRecord>> MockSource::flows(Period period, std::vector<Filter> filters, std::int64_t limit) {
    return runOnPool([now = demoNow(), calendar = calendar_, period, filters, limit] {
        return MockHistory::flows(period, filters, limit, now, calendar);
    });
}

QCoro::Task<std::vector<FlowRecord>> MockSource::flows(TimeInterval during, std::int64_t limit) {
    return runOnPool([now = demoNow(), calendar = calendar_, during, limit] {
        return MockHistory::flows(during, limit, now, calendar);
    });
}

} // namespace kit
