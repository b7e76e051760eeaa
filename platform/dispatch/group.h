// A group: a count of work in flight and a wait for it to reach zero.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace nv::dispatch {

class Group {
public:
    void enter();
    void leave();
    // Waits without limit until every enter has been matched by a leave.
    void wait();

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int64_t count_ = 0;
};

}  // namespace nv::dispatch
