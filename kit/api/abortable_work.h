#pragma once

// Blocking work of one exchange or stream read on a serial queue, awaited so that cancellation
// resumes the caller at once: the token aborts the wire (ending a blocked call) and fails the wait
// with Cancelled even while the work still waits its turn in the queue. Work that finds itself
// cancelled before its turn does not run.

#include <QFuture>
#include <QPromise>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include "base/cancel_token.h"
#include "base/serial_queue.h"

namespace kit {

namespace detail {

template <class T>
struct Settlement {
    QPromise<T> promise;
    std::atomic<bool> settled{false};

    bool claim() { return !settled.exchange(true); }
    void fail(std::exception_ptr error) {
        if (!claim()) return;
        promise.setException(error);
        promise.finish();
    }
    void succeed(T value) {
        if (!claim()) return;
        promise.addResult(std::move(value));
        promise.finish();
    }
};

}  // namespace detail

template <class T>
QCoro::Task<T> performAbortable(SerialQueue &queue, std::function<T()> work, std::function<void()> abort,
                                CancelToken token) {
    auto settlement = std::make_shared<detail::Settlement<T>>();
    QFuture<T> future = settlement->promise.future();
    settlement->promise.start();
    std::stop_callback onCancel(token, [settlement, abort] {
        abort();
        settlement->fail(std::make_exception_ptr(Cancelled()));
    });
    queue.submit(SerialQueue::Item{[settlement, work = std::move(work)] {
                                       if (settlement->settled.load()) return;
                                       try {
                                           settlement->succeed(work());
                                       } catch (...) {
                                           settlement->fail(std::current_exception());
                                       }
                                   },
                                   [settlement] { settlement->fail(std::make_exception_ptr(Cancelled())); }});
    co_return co_await future;
}

}  // namespace kit
