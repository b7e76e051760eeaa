#include "api/api_connection.h"

#include <cerrno>
#include <system_error>

#include <sys/random.h>

#include "api/abortable_work.h"
#include "api/api_error.h"
#include "api/api_wire.h"
#include "api/deadline.h"

namespace kit {

APIConnection::APIConnection(LocalAPIEndpoint endpoint, double timeout, Clock &clock)
    : EngineTransport(clock), endpoint_(std::move(endpoint)), timeout_(timeout),
      queue_(std::make_shared<SerialQueue>("api")) {}

std::string APIConnection::newRequestID() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category(), "getrandom");
        got += std::size_t(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string id;
    id.reserve(32);
    for (const unsigned char b : bytes) {
        id += hex[b >> 4];
        id += hex[b & 15];
    }
    return id;
}

template <class R>
QCoro::Task<R> APIConnection::exchange(APIRequest request, std::map<std::string, std::string> extra,
                                       std::function<R(std::int64_t, APIHeaders, APIBytes, const std::string &)> handler,
                                       CancelToken token) {
    auto wire = std::make_shared<APIWire>();
    // The work holds copies, never the connection, which may go away while a request waits.
    std::function<R()> work = [wire, endpoint = endpoint_, timeout = timeout_, request = std::move(request),
                               extra = std::move(extra), handler = std::move(handler)]() -> R {
        const Deadline deadline(timeout);
        const std::string requestID = newRequestID();
        try {
            wire->connect(endpoint, deadline);
            wire->send(request, requestID, extra, deadline);
            auto [status, headers] = wire->readHead(deadline);
            APIBytes body = wire->readBody(request.maxResponseBytes, deadline);
            R result = handler(status, std::move(headers), std::move(body), requestID);
            wire->close();
            return result;
        } catch (...) {
            wire->close();
            throw;
        }
    };
    QCoro::Task<R> task = performAbortable<R>(*queue_, std::move(work), [wire] { wire->abort(); }, std::move(token));
    co_return co_await std::move(task);
}

QCoro::Task<APIResponse<std::any>> APIConnection::send(APIRequest request, DataStep step, CancelToken token) {
    std::map<std::string, std::string> extra;
    bool hasAccept = false;
    for (const auto &[name, value] : request.headers) {
        std::string lower = name;
        for (char &c : lower)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        hasAccept = hasAccept || lower == "accept";
    }
    if (!hasAccept) extra.emplace("Accept", "application/json");
    const std::set<std::int64_t> success = request.success;
    std::function<APIResponse<std::any>(std::int64_t, APIHeaders, APIBytes, const std::string &)> handler =
        [step, success](std::int64_t status, APIHeaders headers, APIBytes body, const std::string &requestID) {
            return decode(step, status, headers, body, requestID, success);
        };
    QCoro::Task<APIResponse<std::any>> task =
        exchange(std::move(request), std::move(extra), std::move(handler), std::move(token));
    co_return co_await std::move(task);
}

QCoro::Task<APIBytes> APIConnection::text(std::string path, std::string mediaType, CancelToken token) {
    APIRequest request;
    request.target = path;
    request.headers = {{"Accept", mediaType}};
    request.success = {200};
    request.maxResponseBytes = maxResponseBytes;
    std::function<APIBytes(std::int64_t, APIHeaders, APIBytes, const std::string &)> handler =
        [path, mediaType](std::int64_t status, APIHeaders headers, APIBytes body, const std::string &requestID) {
            // With no success status the decoding always throws: the refusal or a malformed answer.
            if (status != 200) decode(DataStep::of<APIJSONValue>(), status, headers, body, requestID, {});
            if (headers.single("x-request-id") != requestID)
                throw APIConnectionError::malformed(path + "'s X-Request-ID does not echo request " + requestID + ".");
            if (APIConnection::mediaType(headers.single("content-type")) != mediaType)
                throw APIConnectionError::malformed(path + " is not " + mediaType + ".");
            return body;
        };
    QCoro::Task<APIBytes> task = exchange(std::move(request), {}, std::move(handler), std::move(token));
    co_return co_await std::move(task);
}

QCoro::Task<APICapabilities> APIConnection::capabilities(CancelToken token) {
    APIRequest request;
    request.target = "/v1/capabilities";
    request.success = {200};
    request.maxResponseBytes = maxResponseBytes;
    QCoro::Task<APIResponse<APICapabilities>> task = send<APICapabilities>(std::move(request), std::move(token));
    APIResponse<APICapabilities> response = co_await std::move(task);
    if (response.data.engineInstance != response.engineInstance)
        throw APIConnectionError::malformed("Capabilities name nv-dpi instance " + response.data.engineInstance +
                                            ", but the answer came from " + response.engineInstance + ".");
    co_return std::move(response.data);
}

}  // namespace kit
