// The core's lock. It remembers its owning thread so that code ending packets can check
// it never runs under the lock.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace nv::filter {

class CoreLock {
public:
    void lock() {
        mutex_.lock();
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    void unlock() {
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
    }
    bool heldByCurrentThread() const {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

private:
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
};

}  // namespace nv::filter
