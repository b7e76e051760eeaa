#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "policy/sort.h"

// Swap traces recorded from Go 1.19's sort.Sort over the same keys
// (oracle/sort_traces.go): the sort must take the very same steps.
namespace {

struct Traced {
    std::vector<int64_t> keys;
    std::vector<std::pair<uint64_t, uint64_t>> swaps;
    uint64_t less_calls = 0;
};

bool traced_less(void *data, uint64_t i, uint64_t j) {
    auto *t = static_cast<Traced *>(data);
    ++t->less_calls;
    return t->keys.at(i) < t->keys.at(j);
}

void traced_swap(void *data, uint64_t i, uint64_t j) {
    auto *t = static_cast<Traced *>(data);
    std::swap(t->keys.at(i), t->keys.at(j));
    t->swaps.emplace_back(i, j);
}

uint64_t swap_digest(const std::vector<std::pair<uint64_t, uint64_t>> &swaps) {
    uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&](uint64_t v) {
        for (int b = 0; b < 8; ++b) {
            h ^= (v >> (8 * b)) & 0xff;
            h *= 0x100000001b3ull;
        }
    };
    for (auto [i, j] : swaps) {
        mix(i);
        mix(j);
    }
    return h;
}

struct GoCase {
    std::string name;
    std::vector<int64_t> keys;
    uint64_t swap_count = 0;
    uint64_t digest = 0;
    bool has_trace = false;
    std::vector<std::pair<uint64_t, uint64_t>> trace;
};

std::vector<GoCase> load_cases() {
    std::ifstream in(std::string(NRC_TEST_SOURCE_DIR) + "/oracle/sort_traces.txt");
    std::vector<GoCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        if (tag == "case") {
            cases.emplace_back();
            words >> cases.back().name;
        } else if (tag == "keys") {
            for (int64_t k; words >> k;) cases.back().keys.push_back(k);
        } else if (tag == "swaps") {
            words >> cases.back().swap_count >> std::hex >> cases.back().digest;
        } else if (tag == "trace") {
            cases.back().has_trace = true;
            for (std::string pair; words >> pair;) {
                auto comma = pair.find(',');
                cases.back().trace.emplace_back(std::stoull(pair.substr(0, comma)),
                                                std::stoull(pair.substr(comma + 1)));
            }
        }
    }
    return cases;
}

TEST(SortGo, ReproducesGoSwapTraces) {
    auto cases = load_cases();
    ASSERT_GE(cases.size(), 11u) << "oracle/sort_traces.txt missing or truncated";
    for (const GoCase &c : cases) {
        SCOPED_TRACE(c.name);
        Traced t{c.keys, {}, 0};
        nrc_sort_go(t.keys.size(), traced_less, traced_swap, &t);
        if (c.has_trace) {
            EXPECT_EQ(t.swaps, c.trace);
        }
        EXPECT_EQ(t.swaps.size(), c.swap_count);
        EXPECT_EQ(swap_digest(t.swaps), c.digest);
        EXPECT_TRUE(std::is_sorted(t.keys.begin(), t.keys.end()));
    }
}

TEST(SortGo, TinyInputsCallNeitherCallback) {
    for (size_t n : {0u, 1u}) {
        Traced t{std::vector<int64_t>(n, 3), {}, 0};
        nrc_sort_go(n, traced_less, traced_swap, &t);
        EXPECT_EQ(t.less_calls, 0u) << n;
        EXPECT_TRUE(t.swaps.empty()) << n;
    }
}

TEST(SortGo, StrictlyDecreasingRangeIsReversedInOnePass) {
    Traced t;
    for (int64_t k = 64; k > 0; --k) t.keys.push_back(k);
    nrc_sort_go(t.keys.size(), traced_less, traced_swap, &t);
    ASSERT_EQ(t.swaps.size(), 32u);
    for (uint64_t i = 0; i < 32; ++i) EXPECT_EQ(t.swaps[i], std::make_pair(i, 63 - i));
}

}  // namespace
