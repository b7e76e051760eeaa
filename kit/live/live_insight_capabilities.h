#pragma once

// What the engine's live interface supports.

#include <cstdint>
#include <vector>

#include "history/insight_column.h"
#include "history/insight_field.h"

namespace kit {

struct LiveInsightCapabilities {
    std::vector<InsightField> fields;
    std::vector<InsightColumn> columns;
    bool supportsProcess = false;
    std::int64_t maximumPath = 0;     // deepest grouping path
    std::int64_t maximumPathRows = 0; // most rows of one path

    friend bool operator==(const LiveInsightCapabilities &, const LiveInsightCapabilities &) = default;
};

} // namespace kit
