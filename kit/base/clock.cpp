#include "base/clock.h"

#include <QSocketNotifier>

#include <algorithm>
#include <ctime>

#include <sys/timerfd.h>
#include <unistd.h>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

namespace kit {

namespace {

std::uint64_t read(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000000ull + std::uint64_t(ts.tv_nsec);
}

// Fulfils a sleeper's promise once, with nothing or with Cancelled.
void settle(const std::shared_ptr<QPromise<void>> &promise, bool cancelled) {
    if (cancelled) promise->setException(std::make_exception_ptr(Cancelled()));
    promise->finish();
}

class SystemClock : public Clock {
public:
    std::uint64_t uptimeNanoseconds() const override { return read(CLOCK_MONOTONIC); }
    std::uint64_t continuousNanoseconds() const override { return read(CLOCK_BOOTTIME); }
    std::chrono::system_clock::time_point wallTime() const override { return std::chrono::system_clock::now(); }

    QCoro::Task<> sleep(std::chrono::nanoseconds duration, CancelToken token) override {
        if (token.stop_requested()) throw Cancelled();
        const int fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
        const auto arm = [fd](std::int64_t ns) {
            itimerspec spec{};
            ns = std::max<std::int64_t>(ns, 1);  // 0 would disarm the timer
            spec.it_value.tv_sec = time_t(ns / 1000000000);
            spec.it_value.tv_nsec = long(ns % 1000000000);
            timerfd_settime(fd, 0, &spec, nullptr);
        };
        arm(duration.count());
        {
            // A cancel from any thread makes the timer fire at once; the wake-up happens here.
            std::stop_callback onCancel(token, [&arm] { arm(1); });
            QSocketNotifier notifier(fd, QSocketNotifier::Read);
            if (!token.stop_requested()) co_await qCoro(&notifier, &QSocketNotifier::activated);
            notifier.setEnabled(false);
        }
        ::close(fd);
        if (token.stop_requested()) throw Cancelled();
    }
};

}  // namespace

Clock &Clock::system() {
    static SystemClock clock;
    return clock;
}

std::uint64_t ManualClock::uptimeNanoseconds() const {
    std::lock_guard lock(mutex_);
    return uptime_;
}

std::uint64_t ManualClock::continuousNanoseconds() const {
    std::lock_guard lock(mutex_);
    return continuous_;
}

std::chrono::system_clock::time_point ManualClock::wallTime() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

std::size_t ManualClock::sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_.size();
}

QCoro::Task<> ManualClock::sleep(std::chrono::nanoseconds duration, CancelToken token) {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    bool due;
    {
        std::lock_guard lock(mutex_);
        due = duration.count() <= 0;
        if (!due) sleepers_.push_back({continuous_ + std::uint64_t(duration.count()), promise});
    }
    if (due) settle(promise, token.stop_requested());
    std::stop_callback onCancel(token, [this, promise] {
        bool waiting = false;
        {
            std::lock_guard lock(mutex_);
            const auto it = std::find_if(sleepers_.begin(), sleepers_.end(),
                                         [&](const Sleeper &s) { return s.promise == promise; });
            if (it != sleepers_.end()) {
                sleepers_.erase(it);
                waiting = true;
            }
        }
        if (waiting) settle(promise, true);
    });
    co_await future;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
    std::vector<Sleeper> woken;
    {
        std::lock_guard lock(mutex_);
        uptime_ += std::uint64_t(by.count());
        continuous_ += std::uint64_t(by.count());
        wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
        const auto split = std::stable_partition(sleepers_.begin(), sleepers_.end(),
                                                 [&](const Sleeper &s) { return s.until > continuous_; });
        woken.assign(std::make_move_iterator(split), std::make_move_iterator(sleepers_.end()));
        sleepers_.erase(split, sleepers_.end());
    }
    for (const Sleeper &s : woken) settle(s.promise, false);
}

}  // namespace kit
