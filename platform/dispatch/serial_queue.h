// Serial queues with one-shot timers: one thread per queue runs submitted work and due
// timer handlers one at a time, in order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace nv::dispatch {

struct QueueState;
struct TimerState;

class SerialQueue {
public:
    // label: kept whole for logs; the thread is named with at most 15 bytes of threadName
    // (Linux's limit), or of the label when threadName is empty.
    explicit SerialQueue(std::string label, std::string threadName = {});
    // Runs the work already submitted, then joins the thread; armed timers never fire.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const;
    void async(std::function<void()> work);
    // True on the queue's own thread.
    bool isCurrent() const;

private:
    friend class Timer;
    std::shared_ptr<QueueState> state_;
    std::thread thread_;
};

// A one-shot timer whose handler runs on its queue. arm replaces any earlier arming;
// disarm means it does not fire until armed again. Neither waits for a handler that is
// running, so both may be called from inside it or under a lock the handler takes.
class Timer {
public:
    Timer(SerialQueue& queue, std::function<void()> handler);
    // After destruction the handler never starts again (one already running finishes).
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void arm(uint64_t afterNanoseconds);
    void disarm();

private:
    std::shared_ptr<QueueState> queue_;
    std::shared_ptr<TimerState> state_;
};

}  // namespace nv::dispatch
