#include "api/engine_transport.h"

#include <exception>

#include "api/api_error.h"

namespace kit {

std::optional<std::chrono::nanoseconds> EngineTransport::busyWait(std::optional<std::int64_t> retryAfter,
                                                                 std::chrono::system_clock::time_point now,
                                                                 std::chrono::system_clock::time_point deadline) {
    // Compared with the time left rather than added to now: a Retry-After near 2^63 seconds would
    // overflow the sum.
    if (deadline <= now) return std::nullopt;
    const std::int64_t left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
    const std::int64_t wait = retryAfter && *retryAfter > 1 ? *retryAfter : 1;
    constexpr std::int64_t perSecond = 1000000000;
    const std::int64_t whole = left / perSecond;
    if (wait < whole || (wait == whole && left % perSecond != 0)) return std::chrono::seconds(wait);
    return std::nullopt;
}

QCoro::Task<APIResponse<std::any>> EngineTransport::sendRetryingBusy(APIRequest request, DataStep step,
                                                                     std::chrono::system_clock::time_point deadline,
                                                                     CancelToken token) {
    for (;;) {
        std::exception_ptr busy;
        std::optional<std::chrono::nanoseconds> wait;
        try {
            QCoro::Task<APIResponse<std::any>> attempt = send(request, step, token);
            co_return co_await std::move(attempt);
        } catch (const APIError &e) {
            if (e.status() != 429) throw;
            busy = std::current_exception();
            wait = busyWait(e.retryAfter(), clock().wallTime(), deadline);
        }
        if (!wait) std::rethrow_exception(busy);
        QCoro::Task<> sleep = clock().sleep(*wait, token);
        co_await std::move(sleep);
    }
}

}  // namespace kit
