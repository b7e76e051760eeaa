#include "traffic/demo/demo_clock.h"

namespace kit {

DemoClock::DemoClock(double speed, TimePoint start, RealClock realNow)
    : realNow_(std::move(realNow)), realStart_(realNow_()), fakeStart_(start), speed_(speed) {}

TimePoint DemoClock::demoAt(TimePoint real) const { return fakeStart_ + (real - realStart_) * speed_; }

TimePoint DemoClock::now() const {
    std::lock_guard guard(lock_);
    return demoAt(realNow_());
}

double DemoClock::speed() const {
    std::lock_guard guard(lock_);
    return speed_;
}

void DemoClock::setSpeed(double speed) {
    std::lock_guard guard(lock_);
    const TimePoint real = realNow_();
    fakeStart_ = demoAt(real);
    realStart_ = real;
    speed_ = speed;
}

void DemoClock::reset() {
    std::lock_guard guard(lock_);
    realStart_ = realNow_();
    fakeStart_ = realNow_();
}

} // namespace kit
