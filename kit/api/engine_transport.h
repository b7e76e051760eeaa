#pragma once

// How engine clients reach an engine without caring which: one type-erased send, with the typed
// send and the busy retry built on it for every transport.

#include <any>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include <qcoro/qcorotask.h>

#include "api/api_request.h"
#include "api/api_response.h"
#include "base/cancel_token.h"
#include "base/clock.h"
#include "base/json5.h"

namespace kit {

// The typed reading of an answer's data, erased: the type's short name for messages, and the step
// that builds a value of it from the data member (run inside the exchange, on its worker).
struct DataStep {
    std::string_view typeName;
    std::any (*decode)(const json5::Decoder &data);

    // T has a static decode(const json5::Decoder &) and a static typeName.
    template <class T>
    static DataStep of() {
        return {T::typeName, [](const json5::Decoder &data) -> std::any { return T::decode(data); }};
    }
};

template <class T>
APIResponse<T> typedResponse(APIResponse<std::any> &&erased) {
    return APIResponse<T>{erased.status,
                          std::move(erased.headers),
                          std::move(erased.requestID),
                          std::move(erased.engineInstance),
                          std::any_cast<T &&>(std::move(erased.data)),
                          std::move(erased.body)};
}

class EngineTransport {
public:
    explicit EngineTransport(Clock &clock = Clock::system()) : clock_(&clock) {}
    virtual ~EngineTransport() = default;

    // One request; the engine's refusal arrives as an APIError carrying the HTTP status and the
    // Retry-After seconds, every other failure as an APIConnectionError or Cancelled.
    virtual QCoro::Task<APIResponse<std::any>> send(APIRequest request, DataStep step, CancelToken token) = 0;

    template <class T>
    QCoro::Task<APIResponse<T>> send(APIRequest request, CancelToken token = {}) {
        QCoro::Task<APIResponse<std::any>> erased = send(std::move(request), DataStep::of<T>(), std::move(token));
        co_return typedResponse<T>(co_await std::move(erased));
    }

    // Sends again while the engine answers 429, waiting what Retry-After asks (at least 1 s), as
    // long as the wait ends strictly before deadline. The first attempt is always made.
    template <class T>
    QCoro::Task<APIResponse<T>> sendRetryingBusy(APIRequest request, std::chrono::system_clock::time_point deadline,
                                                 CancelToken token = {}) {
        QCoro::Task<APIResponse<std::any>> erased =
            sendRetryingBusy(std::move(request), DataStep::of<T>(), deadline, std::move(token));
        co_return typedResponse<T>(co_await std::move(erased));
    }

    QCoro::Task<APIResponse<std::any>> sendRetryingBusy(APIRequest request, DataStep step,
                                                        std::chrono::system_clock::time_point deadline,
                                                        CancelToken token);

    // The busy retry's wait when it ends strictly before the time left; nothing otherwise.
    static std::optional<std::chrono::nanoseconds> busyWait(std::optional<std::int64_t> retryAfter,
                                                            std::chrono::system_clock::time_point now,
                                                            std::chrono::system_clock::time_point deadline);

protected:
    Clock &clock() const { return *clock_; }

private:
    Clock *clock_;
};

}  // namespace kit
