#include "traffic/history_retention.h"

namespace kit {

HistoryRetention::HistoryRetention(bool enabled, std::optional<std::int64_t> maxAgeSeconds,
                                   std::optional<std::int64_t> maxMegabytes) {
    if (!enabled) return;
    if (maxAgeSeconds && *maxAgeSeconds > 0)
        days = *maxAgeSeconds / 86400 + (*maxAgeSeconds % 86400 != 0 ? 1 : 0);
    constexpr std::int64_t largestMegabytes = (std::int64_t{1} << 43) - 1;
    if (maxMegabytes && *maxMegabytes > 0 && *maxMegabytes <= largestMegabytes) capBytes = *maxMegabytes * 1048576;
}

} // namespace kit
