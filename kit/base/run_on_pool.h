#pragma once

// CPU work off the caller's thread: runs on Qt's global thread pool and resumes the awaiting
// coroutine on its own event loop. The promise is fulfilled exactly once, with the value or the
// exception the work threw.

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <type_traits>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace kit {

// Awaits the future of work already started.
template <class T>
QCoro::Task<T> awaitFuture(QFuture<T> future) {
    co_return co_await future;
}

// Not itself a coroutine: the work is moved into the pool job before any coroutine frame exists.
template <class Work>
auto runOnPool(Work work) -> QCoro::Task<std::invoke_result_t<Work &>> {
    using T = std::invoke_result_t<Work &>;
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        try {
            promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return awaitFuture(std::move(future));
}

} // namespace kit
