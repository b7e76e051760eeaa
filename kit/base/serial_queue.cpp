#include "base/serial_queue.h"

#include <pthread.h>

namespace kit {

QThreadPool &blockingPool() {
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(64);
        return p;
    }();
    return *pool;
}

struct SerialQueue::State {
    std::string name;
    std::mutex mutex;
    std::deque<Item> items;
    bool draining = false;
    bool closed = false;

    // Runs items until none is left; only one drain runs at a time.
    static void drain(const std::shared_ptr<State> &self) {
        char previous[16] = {};
        pthread_getname_np(pthread_self(), previous, sizeof previous);
        pthread_setname_np(pthread_self(), self->name.substr(0, 15).c_str());
        for (;;) {
            Item item;
            {
                std::lock_guard lock(self->mutex);
                if (self->items.empty() || self->closed) {
                    self->draining = false;
                    break;
                }
                item = std::move(self->items.front());
                self->items.pop_front();
            }
            item.run();
        }
        pthread_setname_np(pthread_self(), previous);
    }
};

SerialQueue::SerialQueue(std::string name) : state_(std::make_shared<State>()) { state_->name = std::move(name); }

SerialQueue::~SerialQueue() {
    std::deque<Item> waiting;
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        waiting.swap(state_->items);
    }
    for (Item &item : waiting)
        if (item.cancel) item.cancel();
}

const std::string &SerialQueue::name() const { return state_->name; }

void SerialQueue::submit(Item item) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) {
            if (item.cancel) item.cancel();
            return;
        }
        state_->items.push_back(std::move(item));
        if (state_->draining) return;
        state_->draining = true;
    }
    blockingPool().start([state = state_] { State::drain(state); });
}

}  // namespace kit
