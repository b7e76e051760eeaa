#pragma once

// The kit's one injectable clock: uptime (CLOCK_MONOTONIC, stands still in suspend) for deadlines,
// the continuous clock (CLOCK_BOOTTIME) for sleeps, and wall time. The system clock sleeps on a
// timerfd watched by a QSocketNotifier on the caller's thread; tests use ManualClock.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <QPromise>

#include <qcoro/qcorotask.h>

#include "base/cancel_token.h"

namespace kit {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint64_t uptimeNanoseconds() const = 0;
    virtual std::uint64_t continuousNanoseconds() const = 0;
    virtual std::chrono::system_clock::time_point wallTime() const = 0;
    // Resumes once duration has passed on the continuous clock; Cancelled when token stops first.
    virtual QCoro::Task<> sleep(std::chrono::nanoseconds duration, CancelToken token) = 0;

    static Clock &system();
};

class ManualClock : public Clock {
public:
    std::uint64_t uptimeNanoseconds() const override;
    std::uint64_t continuousNanoseconds() const override;
    std::chrono::system_clock::time_point wallTime() const override;
    QCoro::Task<> sleep(std::chrono::nanoseconds duration, CancelToken token) override;

    // Moves every clock on; sleepers whose time has come resume (on their own threads' loops).
    void advance(std::chrono::nanoseconds by);
    std::size_t sleepers() const;

private:
    struct Sleeper {
        std::uint64_t until;
        std::shared_ptr<QPromise<void>> promise;
    };
    mutable std::mutex mutex_;
    std::uint64_t uptime_ = 0;
    std::uint64_t continuous_ = 0;
    std::chrono::system_clock::time_point wall_{};
    std::vector<Sleeper> sleepers_;
};

}  // namespace kit
