#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/* Reading the requests the scripted engine saw, without pulling <regex> into every test. */
namespace kit_test {

inline bool isRequestID(std::string_view s) {
    return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

/* text is prefix, then a request id, then suffix. */
inline bool hasRequestIDBetween(std::string_view text, std::string_view prefix, std::string_view suffix) {
    if (text.size() != prefix.size() + 32 + suffix.size()) return false;
    return text.substr(0, prefix.size()) == prefix && isRequestID(text.substr(prefix.size(), 32)) &&
           text.substr(prefix.size() + 32) == suffix;
}

inline std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

/* The value of the first header line "name: value" (name in any case), or "(none)". */
inline std::string headerValue(const std::string &request, const std::string &name) {
    const std::string lowered = lowerAscii(request);
    const std::string key = lowerAscii("\r\n" + name + ": ");
    for (std::size_t at = lowered.find(key); at != std::string::npos; at = lowered.find(key, at + 1)) {
        const std::size_t start = at + key.size();
        const std::size_t end = request.find('\r', start);
        if (end != std::string::npos && request.compare(end, 2, "\r\n") == 0) return request.substr(start, end - start);
    }
    return "(none)";
}

inline std::size_t headerCount(const std::string &request, const std::string &name) {
    const std::string lowered = lowerAscii(request);
    const std::string key = lowerAscii("\r\n" + name + ":");
    std::size_t n = 0;
    for (std::size_t at = lowered.find(key); at != std::string::npos; at = lowered.find(key, at + key.size())) ++n;
    return n;
}

} /* namespace kit_test */
