#pragma once

/* The reasons signature bundles fail to load with and their counters. */

#include <atomic>
#include <cstddef>
#include <cstdint>

inline constexpr size_t kNvsgLoadFailureReasons = 60;

extern const char *const g_load_failure_reasons[kNvsgLoadFailureReasons];
extern std::atomic<uint64_t> g_load_failure_counts[kNvsgLoadFailureReasons];
