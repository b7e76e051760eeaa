#include "api/api_wire.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

#include "api/api_error.h"
#include "api/socket/nv_app_api.h"
#include "base/cancel_token.h"
#include "base/utf8_text.h"

namespace kit {

namespace {

constexpr std::size_t kMessageSize = 512;

bool hasByte(const std::string &s, char a, char b = 0, char c = 0) {
    return std::any_of(s.begin(), s.end(), [&](char x) { return x == a || (b && x == b) || (c && x == c); });
}

std::string lowered(const std::string &s) {
    std::string out = s;
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Socket client text as UTF-8, invalid sequences replaced.
std::string decoded(const char *text) { return repairedUtf8(text ? std::string_view(text) : std::string_view()); }

}  // namespace

APIWire::APIWire() : abortFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

APIWire::~APIWire() {
    if (abortFd_ >= 0) ::close(abortFd_);
}

void APIWire::connect(const LocalAPIEndpoint &endpoint, Deadline deadline) {
    if (hasByte(endpoint.socketPath, '\0')) throw APIConnectionError::invalidRequest("The socket path contains NUL.");
    char message[kMessageSize] = {};
    std::int32_t status = 0;
    nv_app_api_conn *conn =
        nv_app_api_connect_abortable(endpoint.socketPath.c_str(), endpoint.serviceUID, deadline.remainingMilliseconds(),
                                     abortFd_, &status, message, sizeof message);
    if (!conn) std::rethrow_exception(failure(status, message));
    bool aborted;
    {
        std::lock_guard guard(lock_);
        pointer_ = conn;
        aborted = aborted_;
    }
    if (aborted) throw Cancelled();
}

std::string APIWire::headerBlock(const APIRequest &request, const std::string &requestID,
                                 const std::map<std::string, std::string> &extra) {
    std::vector<std::pair<std::string, std::string>> fields(request.headers.begin(), request.headers.end());
    for (const auto &[name, value] : extra)
        if (!request.headers.count(name)) fields.emplace_back(name, value);
    if (request.body &&
        std::none_of(fields.begin(), fields.end(), [](const auto &f) { return lowered(f.first) == "content-type"; }))
        fields.emplace_back("Content-Type", request.contentType.value_or("application/json"));
    if (std::any_of(fields.begin(), fields.end(), [](const auto &f) { return lowered(f.first) == "x-request-id"; }))
        throw APIConnectionError::invalidRequest("X-Request-ID is set by the connection.");
    fields.emplace_back("X-Request-ID", requestID);
    for (const auto &[name, value] : fields)
        if (hasByte(name + value, '\0', '\n', '\r'))
            throw APIConnectionError::invalidRequest("Header " + name + " contains a line break or NUL.");
    if (hasByte(request.target, '\0')) throw APIConnectionError::invalidRequest("The request target contains NUL.");
    // Names compare by bytes, which for ASCII names is the order of their composed forms.
    std::stable_sort(fields.begin(), fields.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::string block;
    for (const auto &[name, value] : fields) {
        if (!block.empty()) block += '\n';
        block += name + ": " + value;
    }
    return block;
}

void APIWire::send(const APIRequest &request, const std::string &requestID,
                   const std::map<std::string, std::string> &extra, Deadline deadline) {
    const std::string block = headerBlock(request, requestID, extra);
    static const char empty[1] = {};
    const char *body = request.body && !request.body->empty() ? request.body->data() : empty;
    const std::size_t length = request.body ? request.body->size() : 0;
    char message[kMessageSize] = {};
    const std::int32_t rc = nv_app_api_send(pointer_, std::string(APIRequest::rawValue(request.method)).c_str(),
                                            request.target.c_str(), block.c_str(), body, length, request.body ? 1 : 0,
                                            deadline.remainingMilliseconds(), message, sizeof message);
    if (rc != NV_APP_API_OK) std::rethrow_exception(failure(rc, message));
}

std::pair<int, APIHeaders> APIWire::readHead(Deadline deadline) {
    char message[kMessageSize] = {};
    const std::int32_t rc = nv_app_api_read_head(pointer_, deadline.remainingMilliseconds(), message, sizeof message);
    if (rc != NV_APP_API_OK) std::rethrow_exception(failure(rc, message));
    APIHeaders headers;
    const std::size_t count = nv_app_api_header_count(pointer_);
    for (std::size_t i = 0; i < count; ++i)
        headers.fields.push_back(
            {decoded(nv_app_api_header_name(pointer_, i)), decoded(nv_app_api_header_value(pointer_, i))});
    return {int(nv_app_api_status(pointer_)), std::move(headers)};
}

APIBytes APIWire::readBody(std::int64_t max, Deadline deadline) {
    // A negative limit would wrap into "no limit" as an unsigned size: it counts as 0.
    const std::size_t limit = max < 0 ? 0 : std::size_t(max);
    char message[kMessageSize] = {};
    void *data = nullptr;
    std::size_t length = 0;
    const std::int32_t rc = nv_app_api_read_body(pointer_, limit, deadline.remainingMilliseconds(), &data, &length,
                                                 message, sizeof message);
    if (rc != NV_APP_API_OK || !data) std::rethrow_exception(failure(rc, message));
    return APIBytes::adopt(data, length);
}

void APIWire::abort() {
    std::lock_guard guard(lock_);
    aborted_ = true;
    if (abortFd_ >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(abortFd_, &one, sizeof one);
    }
    if (pointer_) nv_app_api_abort(pointer_);
}

void APIWire::close() {
    std::lock_guard guard(lock_);
    nv_app_api_close(pointer_);
    pointer_ = nullptr;
}

std::exception_ptr APIWire::failure(std::int32_t code, const char *message) {
    {
        std::lock_guard guard(lock_);
        if (aborted_) return std::make_exception_ptr(Cancelled());
    }
    std::string text = decoded(message);
    switch (code) {
    case NV_APP_API_UNTRUSTED: return std::make_exception_ptr(APIConnectionError::untrusted(std::move(text)));
    case NV_APP_API_UNAVAILABLE: return std::make_exception_ptr(APIConnectionError::unavailable(std::move(text)));
    case NV_APP_API_MALFORMED:
    case NV_APP_API_TOO_LARGE: return std::make_exception_ptr(APIConnectionError::malformed(std::move(text)));
    case NV_APP_API_INVALID: return std::make_exception_ptr(APIConnectionError::invalidRequest(std::move(text)));
    default: return std::make_exception_ptr(APIConnectionError::transport(std::move(text)));
    }
}

}  // namespace kit
