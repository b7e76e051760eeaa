#pragma once

// What every history source of the window application answers. The operations are tasks; each
// source does its work in plain synchronous functions and only wraps them here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "traffic/flow_record.h"
#include "traffic/history_values.h"

namespace kit {

struct UsageAnswer {
    std::vector<UsageRow> rows;
    UsageRow total;
    bool partial = false;
};

// Recent throughput as per-bucket byte counts: of all traffic and of the busiest keys.
struct RateHistory {
    struct Group {
        std::string key;
        std::vector<SeriesPoint> points;
        friend bool operator==(const Group &, const Group &) = default;
    };
    double bucket = 0; // seconds
    std::vector<SeriesPoint> total;
    std::vector<Group> groups;
    friend bool operator==(const RateHistory &, const RateHistory &) = default;
};

class HistoryReading {
public:
    virtual ~HistoryReading() = default;

    virtual QCoro::Task<std::vector<UsageRow>> usage(Period period, Pivot pivot, std::vector<Filter> filters) = 0;
    virtual QCoro::Task<UsageRow> total(Period period, std::vector<Filter> filters) = 0;
    // Newest first.
    virtual QCoro::Task<std::vector<DaySummary>> days(std::int64_t limit) = 0;
    virtual QCoro::Task<std::vector<FlowRecord>> flows(Period period, std::vector<Filter> filters, std::int64_t limit) = 0;
    virtual QCoro::Task<std::vector<FlowRecord>> flows(TimeInterval during, std::int64_t limit) = 0;

    // None unless a source can answer it.
    virtual QCoro::Task<std::optional<RateHistory>> rateHistory(TimeInterval interval, double bucket,
                                                                std::optional<Pivot> pivot, std::int64_t rows);

    // usage and total of the same question, both started before either is awaited; a failure
    // of either is passed on (after both have ended).
    QCoro::Task<UsageAnswer> usageAndTotal(Period period, Pivot pivot, std::vector<Filter> filters);
};

} // namespace kit
