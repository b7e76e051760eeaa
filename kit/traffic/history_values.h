#pragma once

// The vocabulary every history and live view speaks: periods, pivots, usage rows and their
// keys, drill-down filters, counters, rates and series. Text compares and hashes by its UTF-8
// bytes, never normalised.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/calendar.h"
#include "base/hashing.h"
#include "base/raw_value.h"
#include "base/saturating.h"
#include "base/time_point.h"

namespace kit {

struct FlowRecord;

struct Period {
    struct LastHour { friend bool operator==(LastHour, LastHour) = default; };
    struct Today { friend bool operator==(Today, Today) = default; };
    struct Yesterday { friend bool operator==(Yesterday, Yesterday) = default; };
    struct Week { friend bool operator==(Week, Week) = default; };
    struct Month { friend bool operator==(Month, Month) = default; };
    struct Day {
        TimePoint point;
        friend bool operator==(Day, Day) = default;
    };
    using Case = std::variant<LastHour, Today, Yesterday, Week, Month, Day>;

    Case value;

    static Period lastHour() { return {LastHour{}}; }
    static Period today() { return {Today{}}; }
    static Period yesterday() { return {Yesterday{}}; }
    static Period week() { return {Week{}}; }
    static Period month() { return {Month{}}; }
    static Period day(TimePoint point) { return {Day{point}}; }
    static const std::vector<Period> &presets();

    // The label of a `day` period is its day title against the current instant and calendar.
    std::string label() const;
    std::string label(TimePoint now, const Calendar &calendar) const;
    double bucket() const;
    bool isSingleDay() const;
    TimeInterval range(TimePoint now, const Calendar &calendar) const;
    TimeInterval drawnRange(const TimeInterval &range, const Calendar &calendar) const;

    friend bool operator==(const Period &, const Period &) = default;
    void hashInto(Hasher &h) const;
};

enum class Pivot { app, host, endpoint, process, port };

template <>
struct EnumCases<Pivot> {
    static constexpr std::array all{Pivot::app, Pivot::host, Pivot::endpoint, Pivot::process, Pivot::port};
};
std::string_view rawValue(Pivot pivot);
std::string_view label(Pivot pivot);
std::string_view pluralLabel(Pivot pivot);

struct HistoryKey {
    explicit HistoryKey(std::string text = {}) : text_(std::move(text)) {}

    const std::string &text() const { return text_; }
    const std::string &description() const { return text_; }
    // ASCII-only rendering for identifiers: '%' and every byte from 0x80 become %XX.
    std::string identity() const;

    static std::string asciiLowercased(std::string_view text);
    static bool same(std::string_view a, std::string_view b) { return a == b; }
    static bool same(const std::optional<std::string> &a, const std::optional<std::string> &b) { return a == b; }
    static bool same(const std::vector<std::string> &a, const std::vector<std::string> &b) { return a == b; }
    static bool same(const std::optional<std::vector<std::string>> &a,
                     const std::optional<std::vector<std::string>> &b) {
        return a == b;
    }

    friend bool operator==(const HistoryKey &, const HistoryKey &) = default;
    void hashInto(Hasher &h) const { h.combine(text_); }

private:
    std::string text_;
};

struct HistoryMatch {
    struct App {
        std::string name;
        friend bool operator==(const App &, const App &) = default;
    };
    struct Host {
        std::string host;
        bool sniFallback = false;
        friend bool operator==(const Host &, const Host &) = default;
    };
    struct Address {
        std::string address;
        friend bool operator==(const Address &, const Address &) = default;
    };
    struct Port {
        std::int64_t port = 0;
        std::optional<std::int64_t> ipProtocol;
        friend bool operator==(const Port &, const Port &) = default;
    };
    struct Unattributed { friend bool operator==(Unattributed, Unattributed) = default; };
    using Case = std::variant<App, Host, Address, Port, Unattributed>;

    Case value;

    // Whether the flow belongs to the usage row the match came from.
    bool selects(const FlowRecord &record) const;

    friend bool operator==(const HistoryMatch &, const HistoryMatch &) = default;
    void hashInto(Hasher &h) const;
};

struct Filter {
    Pivot pivot = Pivot::app;
    std::string key;
    std::string label;
    std::optional<HistoryMatch> match;

    friend bool operator==(const Filter &, const Filter &) = default;
    void hashInto(Hasher &h) const { h.combineAll(pivot, key, label, match); }
};

// Counters are signed 64-bit and never wrap: sums saturate at the ends of the range.
struct Traffic {
    std::int64_t bytesIn = 0;
    std::int64_t bytesOut = 0;
    std::int64_t packetsIn = 0;
    std::int64_t packetsOut = 0;

    static Traffic zero() { return {}; }
    std::int64_t bytesTotal() const;
    std::int64_t packetsTotal() const;
    friend Traffic operator+(const Traffic &a, const Traffic &b);

    friend bool operator==(const Traffic &, const Traffic &) = default;
    void hashInto(Hasher &h) const { h.combineAll(bytesIn, bytesOut, packetsIn, packetsOut); }
};

// Bits per second in (download) and out (upload).
struct Rate {
    double inBps = 0;
    double outBps = 0;

    static Rate zero() { return {}; }
    double totalBps() const { return inBps + outBps; }

    friend bool operator==(const Rate &, const Rate &) = default;
    void hashInto(Hasher &h) const { h.combineAll(inBps, outBps); }
};

struct RateSample {
    TimePoint at;
    Rate rate;

    friend bool operator==(const RateSample &, const RateSample &) = default;
    void hashInto(Hasher &h) const { h.combineAll(at, rate); }
};

std::vector<double> totals(const std::vector<RateSample> &samples);
// Drops leading samples so that the first one kept is the newest at or before
// at − (window + lag); the list is in ascending order of `at`.
void trim(std::vector<RateSample> &samples, double window, TimePoint at, double lag);

struct SeriesPoint {
    TimePoint start;
    std::int64_t bytesIn = 0;
    std::int64_t bytesOut = 0;

    std::int64_t total() const;
    // A bucket of one second or less counts as one second.
    Rate rate(double bucket) const;
    double bitsPerSecond(double bucket) const;
    // Empty points at from, from + step, ... below to (Unix milliseconds).
    static std::vector<SeriesPoint> blank(std::int64_t from, std::int64_t to, std::int64_t step);

    friend bool operator==(const SeriesPoint &, const SeriesPoint &) = default;
    void hashInto(Hasher &h) const { h.combineAll(start, bytesIn, bytesOut); }
};

// The series cut after its last point that starts no later than `end`; when every point starts
// after it, the first point alone.
std::vector<SeriesPoint> through(const std::vector<SeriesPoint> &points, std::optional<TimePoint> end);

struct UsageRow {
    struct Labels {
        std::string label;
        std::optional<std::string> detail;
        friend bool operator==(const Labels &, const Labels &) = default;
    };

    UsageRow(Pivot pivot, std::string key, std::string label, std::optional<std::string> detail = {},
             std::optional<std::string> category = {}, Traffic traffic = {}, std::int64_t flows = 0,
             std::optional<double> rttMs = {}, std::optional<TimePoint> firstSeen = {},
             std::optional<TimePoint> lastSeen = {}, std::vector<SeriesPoint> series = {},
             std::optional<HistoryMatch> match = {});

    Pivot pivot;
    std::string label;
    std::optional<std::string> detail;
    std::optional<std::string> category;
    Traffic traffic;
    std::int64_t flows = 0;
    std::optional<double> rttMs;
    std::optional<TimePoint> firstSeen;
    std::optional<TimePoint> lastSeen;
    std::vector<SeriesPoint> series;
    std::optional<HistoryMatch> match;

    const std::string &key() const { return key_; }
    // Also sets historyKey: the two never disagree.
    void setKey(std::string key);
    const HistoryKey &historyKey() const { return historyKey_; }

    static Labels labels(Pivot pivot, std::string_view name, std::string_view app, std::string_view baseApp,
                         const std::optional<std::string> &host);
    std::string id() const;
    Filter filter() const { return Filter{pivot, key_, label, match}; }

    friend bool operator==(const UsageRow &, const UsageRow &) = default;
    void hashInto(Hasher &h) const;

private:
    std::string key_;
    HistoryKey historyKey_;
};

struct DaySummary {
    TimePoint day;
    Traffic traffic;
    std::int64_t flows = 0;
    std::int64_t appCount = 0;
    std::int64_t hostCount = 0;
    std::optional<std::string> topApp;
    std::vector<SeriesPoint> series;

    TimePoint id() const { return day; }
    friend bool operator==(const DaySummary &, const DaySummary &) = default;
    void hashInto(Hasher &h) const { h.combineAll(day, traffic, flows, appCount, hostCount, topApp, series); }
};

} // namespace kit

KIT_STD_HASH(kit::Period);
KIT_STD_HASH(kit::HistoryKey);
KIT_STD_HASH(kit::HistoryMatch);
KIT_STD_HASH(kit::Filter);
KIT_STD_HASH(kit::Traffic);
KIT_STD_HASH(kit::Rate);
KIT_STD_HASH(kit::RateSample);
KIT_STD_HASH(kit::SeriesPoint);
KIT_STD_HASH(kit::UsageRow);
KIT_STD_HASH(kit::DaySummary);
