#include "platform/dispatch/group.h"

namespace nv::dispatch {

void Group::enter() {
    std::lock_guard lock(mutex_);
    count_++;
}

void Group::leave() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) idle_.notify_all();
}

void Group::wait() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return count_ == 0; });
}

}  // namespace nv::dispatch
