#pragma once

// One assembled picture of the traffic flowing now, with its rows, application rows, tree
// nodes and score cells, and the shortening rules of live tree levels.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hashing.h"
#include "base/time_point.h"
#include "history/insight_column.h"
#include "history/insight_field.h"
#include "history/insight_sort.h"
#include "live/live_insight_capabilities.h"
#include "live/live_status.h"
#include "situations/capture_health.h"
#include "traffic/history_values.h"

namespace kit {

// The score cells of a live row, one optional integer per score column.
struct LiveScoreCells {
    static constexpr std::array columns{
        InsightColumn::score1LowestRating, InsightColumn::score2LowestRating, InsightColumn::score3LowestRating,
        InsightColumn::score4LowestRating, InsightColumn::score1LoweredFlows, InsightColumn::score2LoweredFlows,
        InsightColumn::score3LoweredFlows, InsightColumn::score4LoweredFlows};

    std::array<std::optional<std::int64_t>, 8> cells{};

    LiveScoreCells() = default;
    // Entries for columns other than the eight score columns are ignored.
    explicit LiveScoreCells(const std::map<InsightColumn, std::int64_t> &values);
    static LiveScoreCells blank() { return {}; }

    // Any other column reads as absent; writing it changes nothing.
    std::optional<std::int64_t> operator[](InsightColumn column) const;
    void set(InsightColumn column, std::optional<std::int64_t> value);

    // Lowest ratings take the smaller, lowered-flow counts the (saturating) sum.
    template <class Range>
    static LiveScoreCells merged(const Range &cells) {
        LiveScoreCells out;
        for (const LiveScoreCells &c : cells) out.mergeIn(c);
        return out;
    }

    friend bool operator==(const LiveScoreCells &, const LiveScoreCells &) = default;
    void hashInto(Hasher &h) const;

private:
    void mergeIn(const LiveScoreCells &other);
};

struct LiveRow {
    std::string key;
    std::string label;
    std::optional<std::string> detail;
    Rate rate;
    std::int64_t activeFlows = 0;
    std::optional<double> rttMs;
    std::vector<RateSample> history; // oldest first
    bool tombstone = false;

    HistoryKey id() const { return HistoryKey(key); }
    friend bool operator==(const LiveRow &, const LiveRow &) = default;
    void hashInto(Hasher &h) const { h.combineAll(key, label, detail, rate, activeFlows, rttMs, history, tombstone); }
};

struct LiveApplicationRow {
    std::string applicationID; // empty when the traffic is not attributed
    std::string label;
    Rate rate;
    std::int64_t activeFlows = 0;
    std::optional<double> rttMs;
    std::vector<RateSample> history;
    std::vector<LiveRow> children;
    bool tombstone = false;

    HistoryKey id() const { return HistoryKey(applicationID); }
    friend bool operator==(const LiveApplicationRow &, const LiveApplicationRow &) = default;
    void hashInto(Hasher &h) const {
        h.combineAll(applicationID, label, rate, activeFlows, rttMs, history, children, tombstone);
    }
};

struct LiveNode {
    // Without a leaf count the node counts 1 as a leaf, else the sum of its children's counts.
    LiveNode(std::string key, InsightField field, std::string value, std::vector<std::string> values,
             std::string label, Rate rate, std::int64_t activeFlows, std::optional<double> rttMs,
             std::vector<RateSample> history, std::vector<LiveNode> children, bool tombstone,
             std::optional<std::int64_t> leafCount = std::nullopt, LiveScoreCells scores = {});

    std::string key;
    InsightField field;
    std::string value;
    std::vector<std::string> values; // from the root level down to this node
    std::string label;
    Rate rate;
    std::int64_t activeFlows = 0;
    std::optional<double> rttMs;
    std::vector<RateSample> history;
    std::vector<LiveNode> children;
    bool tombstone = false;
    std::int64_t leafCount = 1;
    LiveScoreCells scores;
    std::vector<std::string> applications;

    HistoryKey id() const { return HistoryKey(key); }
    bool isLeaf() const { return children.empty(); }
    friend bool operator==(const LiveNode &, const LiveNode &) = default;
    void hashInto(Hasher &h) const;
};

struct LiveSnapshot {
    // Without an interval rate, the snapshot's rate stands for it.
    LiveSnapshot(TimePoint at, Rate rate, std::optional<Rate> intervalRate, std::int64_t activeFlows,
                 double newFlowsPerSecond, std::vector<LiveRow> apps, std::vector<LiveApplicationRow> applications,
                 std::vector<LiveNode> tree, std::vector<InsightField> path, LiveStatus status);

    LiveStatus status;
    TimePoint at;
    Rate rate;
    Rate intervalRate;
    std::int64_t activeFlows = 0;
    double newFlowsPerSecond = 0;
    std::vector<LiveRow> apps;
    std::vector<LiveApplicationRow> applications;
    std::vector<LiveNode> tree;
    std::vector<InsightField> path;
    bool truncated = false;
    CaptureHealth captureHealth;
    std::optional<InsightSort> sort;
    std::optional<std::uint64_t> queryRevision;
    std::optional<LiveInsightCapabilities> capabilities;

    // True when no application row carries an identifier (also when there are none).
    bool isUnattributed() const;
};

// The form in which a live tree level carries long category paths and classifier lists.
struct LiveLevel {
    static constexpr std::size_t maxBytes = 64;
    static std::string category(std::string_view path);
    static std::string classifiers(std::string_view text);
};

} // namespace kit

KIT_STD_HASH(kit::LiveScoreCells);
KIT_STD_HASH(kit::LiveRow);
KIT_STD_HASH(kit::LiveApplicationRow);
KIT_STD_HASH(kit::LiveNode);
