#pragma once

// The demo history: a deterministic function of demo time, the application table, the calendar
// and the question. Nothing is stored; every question recomputes its answer from SplitMix
// streams seeded with a hashed text and the start of the asked range.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/calendar.h"
#include "traffic/flow_record.h"
#include "traffic/history_values.h"

namespace kit {

struct MockHistory {
    using Now = std::function<TimePoint()>;

    // Nominal demo bytes per day.
    static constexpr std::int64_t dayBytes = 11'400'000'000;

    // Each reads `now` once, except total (inside usage and again for its own buckets) and days
    // (again for today's data end). None throws.
    static std::vector<UsageRow> usage(const Period &period, Pivot pivot, const std::vector<Filter> &filters,
                                       const Now &now, const Calendar &calendar);
    static UsageRow total(const Period &period, const std::vector<Filter> &filters, const Now &now,
                          const Calendar &calendar);
    static std::vector<DaySummary> days(std::int64_t limit, const Now &now, const Calendar &calendar);
    static std::vector<FlowRecord> flows(const Period &period, const std::vector<Filter> &filters, std::int64_t limit,
                                         const Now &now, const Calendar &calendar);
    static std::vector<FlowRecord> flows(const TimeInterval &during, std::int64_t limit, const Now &now,
                                         const Calendar &calendar);

    // "443/tcp": the number, "/", then "udp" for protocol 17 and "tcp" for any other.
    static std::string portKey(std::int64_t port, std::int64_t ipProtocol);
    // The daily activity factor at t's local hour and minute.
    static double curve(TimePoint t, const Calendar &calendar);
    // Whole seconds since 1970 as an unsigned count, truncated toward zero. A time before 1970
    // (demo time run backwards) or beyond the range saturates instead of converting out of range.
    static std::uint64_t seconds(TimePoint t);
};

} // namespace kit
