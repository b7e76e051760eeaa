// The fixed order in which a whole answer is checked: request-ID echo, media type, envelope, its
// request ID and instance, the shape its status calls for, then the refusal or the data.
#include <exception>
#include <optional>

#include "api/api_connection.h"
#include "api/api_error.h"

namespace kit {

namespace {

struct EnvelopeError {
    std::string code;
    std::optional<std::string> message;
    std::optional<bool> retryable;
    std::optional<APIJSONValue> details;
};

// The envelope with its data outcome: a value, the error its decoding raised, or nothing.
struct Envelope {
    std::string requestID;
    std::string engineInstance;
    bool hasError = false;
    std::optional<EnvelopeError> error;
    bool hasData = false;
    std::any data;
    std::exception_ptr dataError;
};

EnvelopeError decodeError(const json5::Decoder &d) {
    EnvelopeError e;
    e.code = d.requiredMember("code").decodeString();
    e.message = d.decodeIfPresent("message", [](const json5::Decoder &m) { return m.decodeString(); });
    e.retryable = d.decodeIfPresent("retryable", [](const json5::Decoder &m) { return m.decodeBool(); });
    e.details = d.decodeIfPresent("details", [](const json5::Decoder &m) { return APIJSONValue::decode(m); });
    return e;
}

// Data of an answer outside 2xx is only noted, never read as the route's type.
Envelope decodeEnvelope(const json5::Decoder &d, const DataStep *step) {
    Envelope env;
    env.requestID = d.requiredMember("request_id").decodeString();
    env.engineInstance = d.requiredMember("engine_instance").decodeString();
    const json5::Object &object = *d.value().object();
    env.hasError = object.find("error") != nullptr;
    if (auto error = d.member("error")) env.error = decodeError(*error);
    if (object.find("data")) {
        env.hasData = true;
        if (!step) {
            env.dataError = std::make_exception_ptr(APIConnectionError::malformed("unread"));
        } else {
            try {
                env.data = step->decode(d.requiredMember("data"));
            } catch (...) {
                env.dataError = std::current_exception();
            }
        }
    }
    return env;
}

std::string http(std::int64_t status) { return "HTTP " + std::to_string(status); }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::string> APIConnection::mediaType(const std::optional<std::string> &contentType) {
    if (!contentType) return std::nullopt;
    std::string_view rest = *contentType;
    while (!rest.empty() && rest.front() == ';') rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    std::string type(trimmed(rest.substr(0, rest.find(';'))));
    for (char &c : type)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return type;
}

std::optional<std::int64_t> APIConnection::retryAfterSeconds(const std::optional<std::string> &value) {
    if (!value) return std::nullopt;
    std::string_view s = trimmed(*value);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // The digits themselves decide the range; a saturating conversion would turn an overlong
    // value into a plausible wait.
    std::uint64_t magnitude = 0;
    const std::uint64_t limit = negative ? std::uint64_t(INT64_MAX) + 1 : std::uint64_t(INT64_MAX);
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c - '0');
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (negative && magnitude != 0) return std::nullopt;
    return std::int64_t(magnitude);
}

APIResponse<std::any> APIConnection::decode(const DataStep &step, std::int64_t status, const APIHeaders &headers,
                                            const APIBytes &body, const std::string &requestID,
                                            const std::set<std::int64_t> &success) {
    const std::optional<std::string> echo = headers.single("x-request-id");
    if (echo != requestID)
        throw APIConnectionError::malformed(http(status) + " X-Request-ID " + echo.value_or("(missing)") +
                                            " does not echo request " + requestID + ".");
    if (mediaType(headers.single("content-type")) != "application/json")
        throw APIConnectionError::malformed(http(status) + " is not application/json.");

    const bool is2xx = status >= 200 && status <= 299;
    Envelope env;
    try {
        const json5::Value value = json5::parse(body.view(), json5::Syntax::strict);
        env = decodeEnvelope(json5::Decoder(value), is2xx ? &step : nullptr);
    } catch (const std::exception &) {
        throw APIConnectionError::malformed(http(status) + " body is not a /v1 envelope.");
    }
    if (env.requestID != requestID)
        throw APIConnectionError::malformed("request_id " + env.requestID + " does not match request " + requestID +
                                            ".");
    if (env.engineInstance.empty()) throw APIConnectionError::malformed(http(status) + " has no engine_instance.");
    const bool refusal = !is2xx && !env.hasData && env.hasError;
    if (!(is2xx && env.hasData && !env.hasError) && !refusal)
        throw APIConnectionError::malformed(http(status) +
                                            " must carry exactly one of data and error, matching its status.");
    if (refusal) {
        if (!env.error || env.error->code.empty())
            throw APIConnectionError::malformed(http(status) + " error object has no code.");
        EnvelopeError &e = *env.error;
        throw APIError(status, std::move(e.code), e.message.value_or(""), e.retryable.value_or(false),
                       e.details ? std::move(*e.details) : APIJSONValue{APIJSONValue::Object{}},
                       retryAfterSeconds(headers["retry-after"]), env.requestID, env.engineInstance);
    }
    if (!success.count(status)) throw APIConnectionError::malformed("The route answered " + http(status) + ".");
    if (env.dataError) {
        try {
            std::rethrow_exception(env.dataError);
        } catch (const APIConnectionError &) {
            throw;
        } catch (const Error &e) {
            throw APIConnectionError::malformed(http(status) + " data does not match " + std::string(step.typeName) +
                                                ": " + e.description());
        } catch (const std::exception &e) {
            throw APIConnectionError::malformed(http(status) + " data does not match " + std::string(step.typeName) +
                                                ": " + e.what());
        }
    }
    return APIResponse<std::any>{status, headers, env.requestID, env.engineInstance, std::move(env.data), body};
}

}  // namespace kit
