#pragma once

// The engine connection over the local socket: one typed request per socket connection, each with
// a fresh request ID, run one at a time on the connection's own "api" queue; the time budget of a
// request starts when its turn comes. Holds no socket between requests and may be shared.

#include <any>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "api/api_bytes.h"
#include "api/api_capabilities.h"
#include "api/api_headers.h"
#include "api/engine_transport.h"
#include "base/serial_queue.h"
#include "traffic/local_api.h"

namespace kit {

class APIEventStream;

class APIConnection : public EngineTransport {
public:
    static constexpr std::int64_t maxResponseBytes = 1048576;
    static constexpr double defaultTimeout = 15.0;

    APIConnection(LocalAPIEndpoint endpoint, double timeout, Clock &clock = Clock::system());

    const LocalAPIEndpoint &endpoint() const { return endpoint_; }
    double timeout() const { return timeout_; }

    using EngineTransport::send;
    QCoro::Task<APIResponse<std::any>> send(APIRequest request, DataStep step, CancelToken token = {}) override;

    // GET of path, accepted only as status 200 of exactly that bare media type; the body as it came.
    QCoro::Task<APIBytes> text(std::string path, std::string mediaType, CancelToken token = {});
    // GET /v1/capabilities, whose instance must be the one that answered.
    QCoro::Task<APICapabilities> capabilities(CancelToken token = {});
    // Opens an event stream on a connection and a queue of its own (see APIEventStream).
    QCoro::Task<std::shared_ptr<APIEventStream>> events(std::string path, std::optional<std::string> lastEventID,
                                                        double idleLimit, CancelToken token = {});

    // 32 lower-case hexadecimal digits from the system's random source.
    static std::string newRequestID();
    // The bare media type of a Content-Type value: the first non-empty piece between semicolons,
    // trimmed of spaces and tabs, in lower case; nothing for no value, "" or ";".
    static std::optional<std::string> mediaType(const std::optional<std::string> &contentType);

    // One whole answer checked, in a fixed order, against the request ID and the /v1 envelope: the
    // typed response, the engine's APIError, or APIConnectionError::malformed.
    static APIResponse<std::any> decode(const DataStep &step, std::int64_t status, const APIHeaders &headers,
                                        const APIBytes &body, const std::string &requestID,
                                        const std::set<std::int64_t> &success);
    template <class T>
    static APIResponse<T> decode(std::int64_t status, const APIHeaders &headers, const APIBytes &body,
                                 const std::string &requestID, const std::set<std::int64_t> &success) {
        return typedResponse<T>(decode(DataStep::of<T>(), status, headers, body, requestID, success));
    }

    // Retry-After as the refusal reads it: trimmed, an optional sign and decimal digits within the
    // signed 64-bit range, 0 or more; nothing for anything else.
    static std::optional<std::int64_t> retryAfterSeconds(const std::optional<std::string> &value);

private:
    // One request on its own socket; handler gets status, headers, body and request ID on the queue.
    template <class R>
    QCoro::Task<R> exchange(APIRequest request, std::map<std::string, std::string> extra,
                            std::function<R(std::int64_t, APIHeaders, APIBytes, const std::string &)> handler,
                            CancelToken token);

    LocalAPIEndpoint endpoint_;
    double timeout_;
    std::shared_ptr<SerialQueue> queue_;
};

}  // namespace kit
