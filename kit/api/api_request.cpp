#include "api/api_request.h"

namespace kit {

std::string_view APIRequest::rawValue(Method method) {
    switch (method) {
    case Method::get: return "GET";
    case Method::post: return "POST";
    case Method::put: return "PUT";
    case Method::delete_: return "DELETE";
    }
    return "GET";
}

std::optional<APIRequest::Method> APIRequest::methodNamed(std::string_view raw) {
    for (const Method m : {Method::get, Method::post, Method::put, Method::delete_})
        if (rawValue(m) == raw) return m;
    return std::nullopt;
}

std::string APIRequest::buildTarget(std::string_view path,
                                    const std::vector<std::pair<std::string, std::string>> &query) {
    std::string out(path);
    if (query.empty()) return out;
    static constexpr char hex[] = "0123456789ABCDEF";
    char sep = '?';
    for (const auto &[name, value] : query) {
        out += sep;
        sep = '&';
        out += name;
        out += '=';
        for (const char ch : value) {
            if (unreserved.find(ch) != std::string_view::npos) {
                out += ch;
            } else {
                const auto c = static_cast<unsigned char>(ch);
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
    }
    return out;
}

APIRequest APIRequest::json(Method method, std::string target, const APIJSONValue &body,
                            std::set<std::int64_t> success) {
    APIRequest r;
    r.body = body.encode();
    r.method = method;
    r.target = std::move(target);
    r.success = std::move(success);
    r.maxResponseBytes = defaultMaxResponseBytes;
    return r;
}

}  // namespace kit
