// Counters the packet path reads without the core's lock: relaxed atomics only.
#pragma once

#include <atomic>
#include <cstdint>

namespace nv::filter {

class RelaxedCounter {
public:
    explicit RelaxedCounter(uint64_t initial = 0) : storage_(initial) {}
    RelaxedCounter(const RelaxedCounter&) = delete;
    RelaxedCounter& operator=(const RelaxedCounter&) = delete;

    uint64_t load() const { return storage_.load(std::memory_order_relaxed); }
    void store(uint64_t v) { storage_.store(v, std::memory_order_relaxed); }
    void increment() { storage_.fetch_add(1, std::memory_order_relaxed); }

private:
    static_assert(std::atomic<uint64_t>::is_always_lock_free);
    std::atomic<uint64_t> storage_;
};

}  // namespace nv::filter
