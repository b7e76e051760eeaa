#include "traffic/history_values.h"

#include <algorithm>

#include "base/overloaded.h"
#include "engine_config/format/format.h"

namespace kit {

// Period

const std::vector<Period> &Period::presets() {
    static const std::vector<Period> all{lastHour(), today(), yesterday(), week(), month()};
    return all;
}

std::string Period::label() const {
    if (std::holds_alternative<Day>(value)) return label(TimePoint::now(), Calendar::current());
    return label(TimePoint{}, Calendar::utc());
}

std::string Period::label(TimePoint now, const Calendar &calendar) const {
    return std::visit(Overloaded{
                          [](LastHour) -> std::string { return "Last hour"; },
                          [](Today) -> std::string { return "Today"; },
                          [](Yesterday) -> std::string { return "Yesterday"; },
                          [](Week) -> std::string { return "7 days"; },
                          [](Month) -> std::string { return "30 days"; },
                          [&](Day d) { return Format::dayTitle(d.point, now, calendar); },
                      },
                      value);
}

double Period::bucket() const {
    return std::visit(Overloaded{
                          [](LastHour) { return 60.0; },
                          [](Today) { return 300.0; },
                          [](Yesterday) { return 300.0; },
                          [](Day) { return 300.0; },
                          [](Week) { return 3600.0; },
                          [](Month) { return 21600.0; },
                      },
                      value);
}

bool Period::isSingleDay() const {
    return std::holds_alternative<Today>(value) || std::holds_alternative<Yesterday>(value) ||
           std::holds_alternative<Day>(value);
}

// Days are calendar days: a day shifted by n days starts at the start of the date n days away,
// so across a clock change a day spans 23 or 25 hours, and a day whose midnight was skipped
// still ends where the next day starts.
TimeInterval Period::range(TimePoint now, const Calendar &calendar) const {
    const CivilDate today = calendar.date(now);
    const auto start = [&](int days) { return calendar.startOfDay(today.addingDays(days)); };
    return std::visit(Overloaded{
                          [&](LastHour) { return TimeInterval{now - 3600, now}; },
                          [&](Today) { return TimeInterval{start(0), now}; },
                          [&](Yesterday) { return TimeInterval{start(-1), start(0)}; },
                          [&](Week) { return TimeInterval{start(-6), now}; },
                          [&](Month) { return TimeInterval{start(-29), now}; },
                          [&](Day d) {
                              // A day that starts after now is an empty interval at its start.
                              const CivilDate day = calendar.date(d.point);
                              const TimePoint begin = calendar.startOfDay(day);
                              return TimeInterval{begin,
                                                  std::max(begin, std::min(calendar.startOfDay(day.addingDays(1)), now))};
                          },
                      },
                      value);
}

TimeInterval Period::drawnRange(const TimeInterval &range, const Calendar &calendar) const {
    if (!isSingleDay()) return range;
    const CivilDate day = calendar.date(range.start);
    return {calendar.startOfDay(day), calendar.startOfDay(day.addingDays(1))};
}

void Period::hashInto(Hasher &h) const {
    h.combine(static_cast<std::uint64_t>(value.index()));
    if (const auto *d = std::get_if<Day>(&value)) h.combine(d->point);
}

// Pivot

std::string_view rawValue(Pivot pivot) {
    switch (pivot) {
    case Pivot::app: return "app";
    case Pivot::host: return "host";
    case Pivot::endpoint: return "endpoint";
    case Pivot::process: return "process";
    case Pivot::port: return "port";
    }
    return {};
}

std::string_view label(Pivot pivot) {
    switch (pivot) {
    case Pivot::app: return "App";
    case Pivot::host: return "Host";
    case Pivot::endpoint: return "Destination";
    case Pivot::process: return "Program";
    case Pivot::port: return "Port";
    }
    return {};
}

std::string_view pluralLabel(Pivot pivot) {
    switch (pivot) {
    case Pivot::app: return "apps";
    case Pivot::host: return "hosts";
    case Pivot::endpoint: return "destinations";
    case Pivot::process: return "programs";
    case Pivot::port: return "ports";
    }
    return {};
}

// HistoryMatch

void HistoryMatch::hashInto(Hasher &h) const {
    h.combine(static_cast<std::uint64_t>(value.index()));
    std::visit(Overloaded{
                   [&](const App &a) { h.combine(a.name); },
                   [&](const Host &a) { h.combineAll(a.host, a.sniFallback); },
                   [&](const Address &a) { h.combine(a.address); },
                   [&](const Port &a) { h.combineAll(a.port, a.ipProtocol); },
                   [](Unattributed) {},
               },
               value);
}

// Counters

std::int64_t Traffic::bytesTotal() const { return saturatingAdd(bytesIn, bytesOut); }
std::int64_t Traffic::packetsTotal() const { return saturatingAdd(packetsIn, packetsOut); }

Traffic operator+(const Traffic &a, const Traffic &b) {
    return {saturatingAdd(a.bytesIn, b.bytesIn), saturatingAdd(a.bytesOut, b.bytesOut),
            saturatingAdd(a.packetsIn, b.packetsIn), saturatingAdd(a.packetsOut, b.packetsOut)};
}

// Rate samples

std::vector<double> totals(const std::vector<RateSample> &samples) {
    std::vector<double> out;
    out.reserve(samples.size());
    for (const RateSample &s : samples) out.push_back(s.rate.totalBps());
    return out;
}

void trim(std::vector<RateSample> &samples, double window, TimePoint at, double lag) {
    const TimePoint cutoff = at - (window + lag);
    std::size_t drop = 0;
    while (drop + 1 < samples.size() && samples[drop + 1].at <= cutoff) ++drop;
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(drop));
}

// Series

std::int64_t SeriesPoint::total() const { return saturatingAdd(bytesIn, bytesOut); }

Rate SeriesPoint::rate(double bucket) const {
    const double w = bucket <= 1 ? 1 : bucket;
    return {static_cast<double>(bytesIn) * 8 / w, static_cast<double>(bytesOut) * 8 / w};
}

double SeriesPoint::bitsPerSecond(double bucket) const {
    const Rate r = rate(bucket);
    return r.inBps + r.outBps;
}

std::vector<SeriesPoint> SeriesPoint::blank(std::int64_t from, std::int64_t to, std::int64_t step) {
    std::vector<SeriesPoint> out;
    if (step <= 0 || from >= to) return out;
    for (std::int64_t ms = from; ms < to;) {
        out.push_back({TimePoint::fromUnixMilliseconds(ms), 0, 0});
        if (__builtin_add_overflow(ms, step, &ms)) break;
    }
    return out;
}

std::vector<SeriesPoint> through(const std::vector<SeriesPoint> &points, std::optional<TimePoint> end) {
    if (!end || points.empty()) return points;
    for (std::size_t i = points.size(); i-- > 0;)
        if (!(points[i].start > *end)) return {points.begin(), points.begin() + static_cast<std::ptrdiff_t>(i) + 1};
    return {points.front()};
}

// UsageRow

UsageRow::UsageRow(Pivot pivot, std::string key, std::string label, std::optional<std::string> detail,
                   std::optional<std::string> category, Traffic traffic, std::int64_t flows,
                   std::optional<double> rttMs, std::optional<TimePoint> firstSeen,
                   std::optional<TimePoint> lastSeen, std::vector<SeriesPoint> series,
                   std::optional<HistoryMatch> match)
    : pivot(pivot), label(std::move(label)), detail(std::move(detail)), category(std::move(category)),
      traffic(traffic), flows(flows), rttMs(rttMs), firstSeen(firstSeen), lastSeen(lastSeen),
      series(std::move(series)), match(std::move(match)), key_(std::move(key)), historyKey_(key_) {}

void UsageRow::setKey(std::string key) {
    key_ = std::move(key);
    historyKey_ = HistoryKey(key_);
}

UsageRow::Labels UsageRow::labels(Pivot pivot, std::string_view name, std::string_view app,
                                  std::string_view baseApp, const std::optional<std::string> &host) {
    switch (pivot) {
    case Pivot::app: return {std::string(name), std::string(baseApp)};
    case Pivot::host: return {name.empty() ? "(no hostname)" : std::string(name), std::string(app)};
    case Pivot::endpoint:
        return {std::string(name), host && !host->empty() ? *host : std::string(app)};
    case Pivot::process: return {"Unattributed", "attribution not enabled"};
    case Pivot::port: return {std::string(name), std::string(app)};
    }
    return {};
}

std::string UsageRow::id() const { return std::string(rawValue(pivot)) + ":" + historyKey_.identity(); }

void UsageRow::hashInto(Hasher &h) const {
    h.combineAll(pivot, key_, label, detail, category, traffic, flows, rttMs, firstSeen, lastSeen, series, match,
                 historyKey_);
}

} // namespace kit
