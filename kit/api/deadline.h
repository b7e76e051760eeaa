#pragma once

// The one time budget of an exchange: an instant on the monotonic uptime clock (CLOCK_MONOTONIC,
// which stands still in suspend), in nanoseconds.

#include <cstdint>

namespace kit {

struct Deadline {
    std::uint64_t nanoseconds = 0;

    // seconds from now. NaN and negative time-outs give now; +inf, and any time-out whose
    // nanoseconds do not fit beside now, give the latest instant.
    explicit Deadline(double seconds) : Deadline(seconds, uptimeNanoseconds()) {}
    Deadline(double seconds, std::uint64_t now);

    // The time left as the socket client takes it: 0 once passed, whole milliseconds below the
    // cap, and at most 2,147,483,647.
    std::int32_t remainingMilliseconds() const { return remainingMilliseconds(uptimeNanoseconds()); }
    std::int32_t remainingMilliseconds(std::uint64_t now) const;

    static std::uint64_t uptimeNanoseconds();
};

}  // namespace kit
