#include "filter/daemon/dispatch_pacing_scheduler.h"

namespace nv::filter {

namespace {

// The system's leeway hint has no Linux counterpart here; wakeups fire on time.
class TimerWakeup final : public PacingWakeup {
public:
    TimerWakeup(dispatch::SerialQueue& queue, std::function<void()> handler) : timer_(queue, std::move(handler)) {}
    void arm(uint64_t afterNanoseconds) override { timer_.arm(afterNanoseconds); }
    void disarm() override { timer_.disarm(); }

private:
    dispatch::Timer timer_;
};

}  // namespace

DispatchPacingScheduler::DispatchPacingScheduler() : queue_(queueLabel, threadName) {}

std::shared_ptr<PacingWakeup> DispatchPacingScheduler::makeWakeup(std::function<void()> handler) {
    return std::make_shared<TimerWakeup>(queue_, std::move(handler));
}

}  // namespace nv::filter
