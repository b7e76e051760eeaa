// Pacer wakeups and the hold timer as one-shot timers on the serial pacing queue.
#pragma once

#include <memory>

#include "filter/core/pacing.h"
#include "platform/dispatch/serial_queue.h"

namespace nv::filter {

class DispatchPacingScheduler final : public PacingScheduler {
public:
    static constexpr const char* queueLabel = "com.vantrel.norvane.filter.pacing";
    static constexpr const char* threadName = "nvf-pacing";

    DispatchPacingScheduler();
    std::shared_ptr<PacingWakeup> makeWakeup(std::function<void()> handler) override;
    dispatch::SerialQueue& queue() { return queue_; }

private:
    dispatch::SerialQueue queue_;
};

}  // namespace nv::filter
