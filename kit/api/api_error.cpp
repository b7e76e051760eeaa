#include "api/api_error.h"

namespace kit {

namespace {

std::optional<std::string> detailText(const APIJSONValue &details, const char *name) {
    if (auto member = details[name]) return member->stringValue();
    return std::nullopt;
}

std::string describe(const std::optional<std::string> &operationCode, const std::string &code,
                     const std::string &message) {
    return operationCode.value_or(code) + ": " + message;
}

}  // namespace

APIError::APIError(std::int64_t status, std::string code, std::string message, bool retryable, APIJSONValue details,
                   std::optional<std::int64_t> retryAfter, std::string requestID, std::string engineInstance)
    : Error(describe(detailText(details, "operation_code"), code, message)), status_(status), code_(std::move(code)),
      message_(std::move(message)), retryable_(retryable), details_(std::move(details)), retryAfter_(retryAfter),
      requestID_(std::move(requestID)), engineInstance_(std::move(engineInstance)) {}

std::optional<std::string> APIError::operationCode() const { return detailText(details_, "operation_code"); }

std::optional<std::string> APIError::reason() const { return detailText(details_, "reason"); }

bool operator==(const APIError &a, const APIError &b) {
    return a.status_ == b.status_ && a.code_ == b.code_ && a.message_ == b.message_ && a.retryable_ == b.retryable_ &&
           a.details_ == b.details_ && a.retryAfter_ == b.retryAfter_ && a.requestID_ == b.requestID_ &&
           a.engineInstance_ == b.engineInstance_;
}

APIConnectionError::APIConnectionError(Kind kind, std::string message)
    : Error(kind == Kind::updateRequired ? "Norvane needs an update: " + message : message), kind_(kind),
      message_(std::move(message)) {}

}  // namespace kit
