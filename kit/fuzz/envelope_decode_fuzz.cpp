// Envelope decoding over arbitrary statuses, header fields and bodies: it ends only in a response,
// the engine's APIError or APIConnectionError::malformed, and a response only for a 2xx status of
// the success set whose echo and envelope request ID are the ID sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/api_connection.h"
#include "api/api_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const std::int64_t status = std::int64_t(data[0]) << 8 | data[1];
    const std::set<std::int64_t> success = data[2] & 1 ? std::set<std::int64_t>{200} : std::set<std::int64_t>{status};
    const std::string requestID = "0123456789abcdef0123456789abcdef";
    // Header fields first, one "name: value" a line, up to a NUL byte; then the body.
    const std::string input(reinterpret_cast<const char *>(data) + 3, size - 3);
    const std::size_t split = input.find('\0');
    const std::string head = input.substr(0, split);
    const std::string body = split == std::string::npos ? std::string() : input.substr(split + 1);
    kit::APIHeaders headers;
    if (data[2] & 2) headers.fields.push_back({"x-request-id", requestID});
    if (data[2] & 4) headers.fields.push_back({"content-type", "application/json"});
    for (std::size_t at = 0; at < head.size();) {
        std::size_t end = head.find('\n', at);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(at, end - at);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) headers.fields.push_back({line.substr(0, colon), line.substr(colon + 1)});
        at = end + 1;
    }
    try {
        const auto r = kit::APIConnection::decode<kit::APIJSONValue>(status, headers, kit::APIBytes::copy(body),
                                                                     requestID, success);
        if (status < 200 || status > 299 || !success.count(status) || r.requestID != requestID ||
            r.engineInstance.empty())
            std::abort();
    } catch (const kit::APIError &e) {
        if ((status >= 200 && status <= 299) || e.code().empty() || (e.retryAfter() && *e.retryAfter() < 0)) std::abort();
    } catch (const kit::APIConnectionError &e) {
        if (e.kind() != kit::APIConnectionError::Kind::malformed) std::abort();
    }
    return 0;
}
