#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

/* Sums of a usage or top question: totals, groups, series points and vendor coverage. */
struct hcounters {
    uint64_t v[6] = {0, 0, 0, 0, 0, 0}; /* bytes_in, bytes_out, pkts_in, pkts_out, flows_started, records */
    void add(const hcounters &o) {
        for (int i = 0; i < 6; ++i) v[i] += o.v[i];
    }
};

/* Lookups take views of the file's text, so adding a row allocates only for a new key. */
struct hstring_hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

struct hpoint_key {
    std::string group;
    uint64_t index = 0;
};
struct hpoint_view {
    std::string_view group;
    uint64_t index = 0;
};
struct hpoint_hash {
    using is_transparent = void;
    size_t operator()(const hpoint_view &k) const {
        return std::hash<std::string_view>()(k.group) ^ (std::hash<uint64_t>()(k.index) * 0x9e3779b97f4a7c15ull);
    }
    size_t operator()(const hpoint_key &k) const { return (*this)(hpoint_view{k.group, k.index}); }
};
struct hpoint_equal {
    using is_transparent = void;
    static hpoint_view view(const hpoint_key &k) { return {k.group, k.index}; }
    static hpoint_view view(const hpoint_view &k) { return k; }
    template <typename A, typename B>
    bool operator()(const A &a, const B &b) const {
        const hpoint_view x = view(a), y = view(b);
        return x.index == y.index && x.group == y.group;
    }
};

struct haggregation {
    hcounters total;
    std::unordered_map<std::string, hcounters, hstring_hash, std::equal_to<>> groups;
    std::unordered_map<hpoint_key, hcounters, hpoint_hash, hpoint_equal> points;
    uint64_t considered = 0;
    uint64_t unattributed = 0;
    uint64_t first_ts = UINT64_MAX;
    uint64_t last_ts = 0;
    uint64_t files_skipped = 0;
    bool too_many = false;

    /* Rough bytes held, for the cache's size bound. */
    size_t memory() const;
};
