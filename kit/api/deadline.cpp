#include "api/deadline.h"

#include <cmath>
#include <limits>

#include "base/clock.h"

namespace kit {

namespace {
constexpr std::uint64_t kLatest = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kCapNanoseconds = 2147483647999999ull;
}  // namespace

Deadline::Deadline(double seconds, std::uint64_t now) {
    if (std::isnan(seconds) || seconds < 0) seconds = 0;
    const double ns = seconds * 1e9;
    // 2^64 as a double; anything at or past it (infinity included) cannot be converted.
    if (ns >= 18446744073709551616.0) {
        nanoseconds = kLatest;
        return;
    }
    const auto span = static_cast<std::uint64_t>(ns);
    nanoseconds = span > kLatest - now ? kLatest : now + span;
}

std::int32_t Deadline::remainingMilliseconds(std::uint64_t now) const {
    if (nanoseconds <= now) return 0;
    const std::uint64_t left = nanoseconds - now;
    if (left > kCapNanoseconds) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(left / 1000000);
}

std::uint64_t Deadline::uptimeNanoseconds() { return Clock::system().uptimeNanoseconds(); }

}  // namespace kit
