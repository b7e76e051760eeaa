#pragma once

// Blocking work in order, one item at a time, on the kit's blocking-I/O pool (its own QThreadPool
// of at most 64 threads, apart from the CPU pool). While an item runs its thread carries the
// queue's name ("api", "api-events"). Destroying the queue fails its waiting items with
// Cancelled; a running item finishes.

#include <QThreadPool>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kit {

// The pool every SerialQueue runs on.
QThreadPool &blockingPool();

class SerialQueue {
public:
    struct Item {
        std::function<void()> run;
        std::function<void()> cancel;  // called instead of run when the queue goes away first
    };

    explicit SerialQueue(std::string name);
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    const std::string &name() const;
    void submit(Item item);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kit
