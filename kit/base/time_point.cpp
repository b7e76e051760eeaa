#include "base/time_point.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace kit {

TimePoint TimePoint::now() {
    using namespace std::chrono;
    const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return {static_cast<double>(ns) / 1e9};
}

std::int64_t TimePoint::unixMilliseconds() const {
    const double ms = std::trunc(seconds * 1000.0);
    if (std::isnan(ms)) return 0;
    // 2^63 is exactly representable; every double below it converts without overflow.
    constexpr double limit = 9223372036854775808.0;
    if (ms >= limit) return std::numeric_limits<std::int64_t>::max();
    if (ms < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

std::int64_t floorDivided(std::int64_t value, std::int64_t divisor) {
    if (divisor == 0 || (value == std::numeric_limits<std::int64_t>::min() && divisor == -1)) {
        std::fprintf(stderr, "floorDivided: %lld / %lld is outside the 64-bit range\n",
                     static_cast<long long>(value), static_cast<long long>(divisor));
        std::abort();
    }
    std::int64_t q = value / divisor;
    if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) --q;
    return q;
}

} // namespace kit
