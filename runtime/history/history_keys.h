#pragma once

#include <cstddef>
#include <cstdint>

/* The fixed key table of history filters and grouping: each key's name, whether it may group,
 * and the column it reads in flows files and (when it has one) in usage files. */
struct history_key_info {
    const char *name;
    bool groupable;
    const char *flows_column;
    const char *usage_column; /* null when the usage files cannot answer the key */
};

inline constexpr uint32_t kHistoryKeyCount = 12;

/* Null for id 0 (`none`) and ids outside the table. */
const history_key_info *history_key(uint32_t id);
/* The id of the key named exactly (length-bounded) name, or 0. */
uint32_t history_key_by_name(const char *name, size_t len);
