#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "history/history_aggregate.h"
#include "nv/nv_history.h"

/* One cached question: its key, its sums and the files already summed into them. */
struct hcache_slot {
    bool used = false;
    uint32_t plan_kind = 0;
    uint64_t range_start = 0;
    uint64_t bucket = 0;
    uint32_t group_by = 0;
    std::string source;
    std::vector<std::pair<uint32_t, std::string>> conditions;
    haggregation agg;
    std::unordered_set<std::string> files;
    uint64_t largest_max = 0;
    uint64_t tick = 0;

    void clear_sums() {
        agg = haggregation{};
        files.clear();
        largest_max = 0;
    }
    void clear() { *this = hcache_slot{}; }
    size_t memory() const;
};

/* Figures of one day directory of a source, for the status answer. */
struct hstatus_day {
    uint64_t day = 0;
    uint64_t dev = 0, ino = 0;
    int64_t mtime_ns = 0, ctime_ns = 0;
    uint64_t bytes = 0, flows_files = 0;
    uint64_t oldest = UINT64_MAX, newest = 0;
};

inline constexpr size_t kHistoryCacheSlots = 16;
inline constexpr size_t kHistoryCacheBytes = 33554432;

struct nv_history_cache {
    hcache_slot slots[kHistoryCacheSlots];
    uint64_t ticks = 0;
    std::string status_source;
    std::vector<hstatus_day> status_days;
};
