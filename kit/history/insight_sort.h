#pragma once

// The order of a table of rows: by a metric column, or by the grouping value.

#include <variant>

#include "base/hashing.h"
#include "history/insight_column.h"

namespace kit {

struct InsightSort {
    struct Metric {
        InsightColumn column;
        friend bool operator==(const Metric &, const Metric &) = default;
    };
    struct Grouping { friend bool operator==(Grouping, Grouping) = default; };
    using Field = std::variant<Metric, Grouping>;

    Field field;
    bool ascending = false;

    friend bool operator==(const InsightSort &, const InsightSort &) = default;
};

} // namespace kit
