#pragma once

#include <cstdint>
#include <optional>

namespace kit {

// A retention setting as the day limit and byte cap the history settings carry.
struct HistoryRetention {
    std::optional<std::int64_t> days;     // the age limit rounded up to whole days
    std::optional<std::int64_t> capBytes; // megabytes × 1048576

    // Disabled: neither figure. An age or size of 0 or less gives no figure; so does a size whose
    // bytes do not fit in 64 bits (above 2^43 − 1 megabytes), which would otherwise wrap.
    HistoryRetention(bool enabled, std::optional<std::int64_t> maxAgeSeconds, std::optional<std::int64_t> maxMegabytes);
};

} // namespace kit
