#pragma once

// The transport's two failures: the engine's own refusal of a request (APIError) and every other
// failure on the way to the engine and back (APIConnectionError). Callers tell them apart by type.

#include <cstdint>
#include <optional>
#include <string>

#include "api/api_json_value.h"
#include "base/error.h"

namespace kit {

class APIError : public Error {
public:
    APIError(std::int64_t status, std::string code, std::string message, bool retryable, APIJSONValue details,
             std::optional<std::int64_t> retryAfter, std::string requestID, std::string engineInstance);

    std::int64_t status() const { return status_; }
    const std::string &code() const { return code_; }
    const std::string &message() const { return message_; }
    bool retryable() const { return retryable_; }
    const APIJSONValue &details() const { return details_; }
    const std::optional<std::int64_t> &retryAfter() const { return retryAfter_; }
    const std::string &requestID() const { return requestID_; }
    const std::string &engineInstance() const { return engineInstance_; }

    // The string members "operation_code" and "reason" of an object details; else nothing.
    std::optional<std::string> operationCode() const;
    std::optional<std::string> reason() const;

    friend bool operator==(const APIError &a, const APIError &b);

private:
    std::int64_t status_;
    std::string code_;
    std::string message_;
    bool retryable_;
    APIJSONValue details_;
    std::optional<std::int64_t> retryAfter_;
    std::string requestID_;
    std::string engineInstance_;
};

class APIConnectionError : public Error {
public:
    enum class Kind { untrusted, unavailable, transport, malformed, invalidRequest, updateRequired };

    APIConnectionError(Kind kind, std::string message);
    static APIConnectionError untrusted(std::string m) { return {Kind::untrusted, std::move(m)}; }
    static APIConnectionError unavailable(std::string m) { return {Kind::unavailable, std::move(m)}; }
    static APIConnectionError transport(std::string m) { return {Kind::transport, std::move(m)}; }
    static APIConnectionError malformed(std::string m) { return {Kind::malformed, std::move(m)}; }
    static APIConnectionError invalidRequest(std::string m) { return {Kind::invalidRequest, std::move(m)}; }
    static APIConnectionError updateRequired(std::string m) { return {Kind::updateRequired, std::move(m)}; }

    Kind kind() const { return kind_; }
    // The case's own text; description() adds the update prefix where it belongs.
    const std::string &message() const { return message_; }

    friend bool operator==(const APIConnectionError &a, const APIConnectionError &b) {
        return a.kind_ == b.kind_ && a.message_ == b.message_;
    }

private:
    Kind kind_;
    std::string message_;
};

}  // namespace kit
