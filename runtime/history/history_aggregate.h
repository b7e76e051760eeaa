#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

// Sums of a usage or top question: totals, groups, series points and vendor coverage.
struct hcounters {
    uint64_t v[6] = {0, 0, 0, 0, 0, 0};  // bytes_in, bytes_out, pkts_in, pkts_out, flows_started, records
    void add(const hcounters &o) {
        for (int i = 0; i < 6; ++i) v[i] += o.v[i];
    }
};

struct hpoint_key {
    std::string group;
    uint64_t index = 0;
    bool operator==(const hpoint_key &o) const { return index == o.index && group == o.group; }
};
struct hpoint_hash {
    size_t operator()(const hpoint_key &k) const {
        return std::hash<std::string>()(k.group) ^ (std::hash<uint64_t>()(k.index) * 0x9e3779b97f4a7c15ull);
    }
};

struct haggregation {
    hcounters total;
    std::unordered_map<std::string, hcounters> groups;
    std::unordered_map<hpoint_key, hcounters, hpoint_hash> points;
    uint64_t considered = 0;
    uint64_t unattributed = 0;
    uint64_t first_ts = UINT64_MAX;
    uint64_t last_ts = 0;
    uint64_t files_skipped = 0;
    bool too_many = false;

    // Rough bytes held, for the cache's size bound.
    size_t memory() const;
};
