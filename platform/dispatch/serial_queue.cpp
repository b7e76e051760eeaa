#include "platform/dispatch/serial_queue.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace nv::dispatch {

using Clock = std::chrono::steady_clock;

struct TimerState {
    std::function<void()> handler;
    bool armed = false;
    bool gone = false;
    std::multimap<Clock::time_point, std::shared_ptr<TimerState>>::iterator slot;
};

struct QueueState {
    std::string label;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
    std::multimap<Clock::time_point, std::shared_ptr<TimerState>> timers;
    bool stopping = false;
    std::thread::id threadId;

    void unschedule(TimerState& t) {
        if (t.armed) {
            timers.erase(t.slot);
            t.armed = false;
        }
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (!work.empty()) {
                auto job = std::move(work.front());
                work.pop_front();
                lock.unlock();
                job();
                job = nullptr;
                lock.lock();
                continue;
            }
            if (!timers.empty() && timers.begin()->first <= Clock::now()) {
                auto timer = timers.begin()->second;
                timers.erase(timers.begin());
                timer->armed = false;
                lock.unlock();
                timer->handler();
                timer.reset();
                lock.lock();
                continue;
            }
            if (stopping) return;
            if (timers.empty()) {
                wake.wait(lock);
            } else {
                // A copy: arming and disarming erase map nodes while this thread waits.
                const Clock::time_point deadline = timers.begin()->first;
                wake.wait_until(lock, deadline);
            }
        }
    }
};

SerialQueue::SerialQueue(std::string label, std::string threadName) : state_(std::make_shared<QueueState>()) {
    state_->label = std::move(label);
    std::string name = (threadName.empty() ? state_->label : threadName).substr(0, 15);
    auto state = state_;
    thread_ = std::thread([state] { state->run(); });
    pthread_setname_np(thread_.native_handle(), name.c_str());
    state_->threadId = thread_.get_id();
}

SerialQueue::~SerialQueue() {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    // Timers still armed never fire once the queue is going away.
    for (auto& [when, timer] : state_->timers) timer->armed = false;
    state_->timers.clear();
    state_->wake.notify_all();
    lock.unlock();
    // Destroyed from its own handler, the thread cannot join itself: it ends on its own.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

const std::string& SerialQueue::label() const { return state_->label; }

void SerialQueue::async(std::function<void()> work) {
    std::lock_guard lock(state_->mutex);
    state_->work.push_back(std::move(work));
    state_->wake.notify_all();
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == state_->threadId; }

Timer::Timer(SerialQueue& queue, std::function<void()> handler)
    : queue_(queue.state_), state_(std::make_shared<TimerState>()) {
    state_->handler = std::move(handler);
}

Timer::~Timer() {
    std::lock_guard lock(queue_->mutex);
    queue_->unschedule(*state_);
    state_->gone = true;
}

void Timer::arm(uint64_t afterNanoseconds) {
    // Far deadlines are capped so the time point cannot overflow.
    const uint64_t cap = uint64_t{1} << 62;
    const auto delay = std::chrono::nanoseconds(static_cast<int64_t>(afterNanoseconds < cap ? afterNanoseconds : cap));
    std::lock_guard lock(queue_->mutex);
    if (state_->gone || queue_->stopping) return;
    queue_->unschedule(*state_);
    state_->slot = queue_->timers.emplace(Clock::now() + delay, state_);
    state_->armed = true;
    queue_->wake.notify_all();
}

void Timer::disarm() {
    std::lock_guard lock(queue_->mutex);
    queue_->unschedule(*state_);
}

}  // namespace nv::dispatch
