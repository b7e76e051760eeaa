#pragma once

// Blocking work on a serial queue, awaited: the promise is fulfilled exactly once, with the
// work's value or exception, or with Cancelled when the queue goes away before running it. The
// caller resumes on its own event loop.

#include <QFuture>
#include <QPromise>

#include <exception>
#include <memory>
#include <type_traits>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include "base/cancel_token.h"
#include "base/run_on_pool.h"
#include "base/serial_queue.h"

namespace kit {

// Not itself a coroutine: the work is queued before any coroutine frame exists.
template <class Work>
auto perform(SerialQueue &queue, Work work) -> QCoro::Task<std::invoke_result_t<Work &>> {
    using T = std::invoke_result_t<Work &>;
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    queue.submit(SerialQueue::Item{[promise, work = std::move(work)]() mutable {
                                       try {
                                           if constexpr (std::is_void_v<T>) {
                                               work();
                                           } else {
                                               promise->addResult(work());
                                           }
                                       } catch (...) {
                                           promise->setException(std::current_exception());
                                       }
                                       promise->finish();
                                   },
                                   [promise] {
                                       promise->setException(std::make_exception_ptr(Cancelled()));
                                       promise->finish();
                                   }});
    return awaitFuture(std::move(future));
}

}  // namespace kit
