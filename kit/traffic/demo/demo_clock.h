#pragma once

// Demo time that runs at an adjustable speed and can be reset to real time. Shared between the
// demo source and the controls that change it; every operation is atomic under one lock.

#include <functional>
#include <mutex>

#include "base/time_point.h"

namespace kit {

class DemoClock {
public:
    using RealClock = std::function<TimePoint()>;

    // Demo time is `start` now and advances `speed` demo seconds per real second. realNow
    // supplies wall-clock time (the system clock unless a test hands in its own).
    DemoClock(double speed, TimePoint start, RealClock realNow = &TimePoint::now);

    TimePoint now() const;
    double speed() const;
    // From this moment on, without moving demo time.
    void setSpeed(double speed);
    // Demo time equals real time from this moment on; the speed stays.
    void reset();

private:
    TimePoint demoAt(TimePoint real) const;

    RealClock realNow_;
    mutable std::mutex lock_;
    TimePoint realStart_;
    TimePoint fakeStart_;
    double speed_;
};

} // namespace kit
