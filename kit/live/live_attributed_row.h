#pragma once

// One row of live traffic attributed to a local application: the input of the aggregator and
// the tree builder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "traffic/history_values.h"
#include "traffic/live_snapshot.h"

namespace kit {

struct LiveAttributedRow {
    std::string key;
    std::string application; // the local application's identifier; empty when unattributed
    std::string app;         // the classified app
    std::vector<std::string> values;
    std::optional<std::string> detail;
    Rate rate;
    std::int64_t activeFlows = 0;
    std::optional<double> rttMs;
    std::int64_t missed = 0; // consecutive snapshots without the row
    LiveScoreCells scores;

    friend bool operator==(const LiveAttributedRow &, const LiveAttributedRow &) = default;
};

} // namespace kit
