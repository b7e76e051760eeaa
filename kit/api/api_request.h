#pragma once

// One request to the engine: method, target, optional body and the limits of its answer.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/api_json_value.h"

namespace kit {

struct APIRequest {
    enum class Method { get, post, put, delete_ };

    // The 66 characters a query value keeps unencoded.
    static constexpr std::string_view unreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    static constexpr std::int64_t defaultMaxResponseBytes = 1048576;

    Method method = Method::get;
    std::string target;
    std::optional<std::string> body;
    std::optional<std::string> contentType;
    std::map<std::string, std::string> headers;
    std::set<std::int64_t> success{200};
    std::int64_t maxResponseBytes = defaultMaxResponseBytes;

    // "GET", "POST", "PUT", "DELETE"; a method from its exact name, or nothing.
    static std::string_view rawValue(Method method);
    static std::optional<Method> methodNamed(std::string_view raw);

    // path, then "?" and name=value pairs joined by "&" when there are any; values
    // percent-encoded byte by byte (upper-case hex) outside unreserved, names as given.
    static std::string buildTarget(std::string_view path,
                                   const std::vector<std::pair<std::string, std::string>> &query);

    // A request whose body is the compact JSON text of body (no content type of its own, so the
    // wire labels it application/json). Fails with the writer's error, building nothing.
    static APIRequest json(Method method, std::string target, const APIJSONValue &body,
                           std::set<std::int64_t> success = {200});
};

}  // namespace kit
