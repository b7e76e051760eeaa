#pragma once

// The data source of demo mode: synthetic history driven by a demo clock whose speed the user
// interface may change. History questions never fail; they run on the CPU pool.

#include <memory>
#include <mutex>

#include "base/calendar.h"
#include "history/history_reading.h"
#include "traffic/demo/demo_clock.h"
#include "traffic/demo/mock_history.h"
#include "traffic/service_state.h"

namespace kit {

class MockSource : public HistoryReading {
public:
    static constexpr std::int64_t dayBytes = MockHistory::dayBytes;

    // The service state starts as a demo installation that has run for 3 h 42 min.
    MockSource(std::shared_ptr<DemoClock> clock, Calendar calendar);

    const std::shared_ptr<DemoClock> &clock() const { return clock_; }
    const Calendar &calendar() const { return calendar_; }
    TimePoint now() const { return clock_->now(); }
    // The demo service state the service operations read and change.
    ServiceState state() const;

    static std::string portKey(std::int64_t port, std::int64_t ipProtocol) { return MockHistory::portKey(port, ipProtocol); }

    QCoro::Task<std::vector<UsageRow>> usage(Period period, Pivot pivot, std::vector<Filter> filters) override;
    QCoro::Task<UsageRow> total(Period period, std::vector<Filter> filters) override;
    QCoro::Task<std::vector<DaySummary>> days(std::int64_t limit) override;
    QCoro::Task<std::vector<FlowRecord>> flows(Period period, std::vector<Filter> filters, std::int64_t limit) override;
    QCoro::Task<std::vector<FlowRecord>> flows(TimeInterval during, std::int64_t limit) override;

private:
    MockHistory::Now demoNow() const {
        return [clock = clock_] { return clock->now(); };
    }

    std::shared_ptr<DemoClock> clock_;
    Calendar calendar_;
    mutable std::mutex lock_;
    ServiceState state_;
};

} // namespace kit
