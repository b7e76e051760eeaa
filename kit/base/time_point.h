#pragma once

// Points in time as the traffic views use them: seconds since 1970-01-01T00:00:00Z as a double,
// so sub-millisecond instants survive (a QDateTime would keep milliseconds only).

#include <compare>
#include <cstdint>

#include "base/hashing.h"

namespace kit {

struct TimePoint {
    double seconds = 0; // since 1970-01-01T00:00:00Z

    static TimePoint fromUnixMilliseconds(std::int64_t ms) { return {static_cast<double>(ms) / 1000.0}; }
    // The system clock, to the resolution it offers.
    static TimePoint now();

    // Milliseconds since 1970, truncated toward zero. A point whose count is not finite or does
    // not fit in 64 bits clamps to the nearest representable count (NaN gives 0).
    std::int64_t unixMilliseconds() const;

    TimePoint operator+(double s) const { return {seconds + s}; }
    TimePoint operator-(double s) const { return {seconds - s}; }
    double operator-(TimePoint other) const { return seconds - other.seconds; }

    friend bool operator==(TimePoint a, TimePoint b) { return a.seconds == b.seconds; }
    friend auto operator<=>(TimePoint a, TimePoint b) { return a.seconds <=> b.seconds; }
    void hashInto(Hasher &h) const { h.combine(seconds); }
};

// A closed interval of time, start never after end.
struct TimeInterval {
    TimePoint start;
    TimePoint end;

    double duration() const { return end - start; }
    bool contains(TimePoint t) const { return start <= t && t <= end; }
    friend bool operator==(const TimeInterval &, const TimeInterval &) = default;
    void hashInto(Hasher &h) const { h.combineAll(start, end); }
};

// The quotient rounded toward negative infinity. The divisor must not be 0, and
// INT64_MIN / -1 is outside the range: both are checked preconditions (they abort).
std::int64_t floorDivided(std::int64_t value, std::int64_t divisor);

} // namespace kit

KIT_STD_HASH(kit::TimePoint);
