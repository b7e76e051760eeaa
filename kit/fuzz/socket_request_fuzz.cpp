// The request head over arbitrary method, target and header lines: whatever is accepted fits
// 8,192 bytes, is one head ending in a blank line, and holds no CR or LF outside line ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/socket/request_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::size_t a = text.find('\n');
    const std::size_t b = a == std::string::npos ? std::string::npos : text.find('\n', a + 1);
    if (b == std::string::npos) return 0;
    const std::string method = text.substr(0, a);
    const std::string target = text.substr(a + 1, b - a - 1);
    const std::string headers = text.substr(b + 1);
    char out[nv_app_api::kRequestHeadMax];
    std::size_t len = 0;
    char err[512];
    if (nv_app_api::build_request_head(method.c_str(), target.c_str(), headers.c_str(), size % 2 == 0, true, size, out,
                                       &len, err, sizeof err) != 0)
        return 0;
    const std::string_view head(out, len);
    if (len > sizeof out || head.size() < 4 || head.substr(head.size() - 4) != "\r\n\r\n") std::abort();
    for (std::size_t i = 0; i < len; ++i) {
        if (out[i] == '\n' && (i == 0 || out[i - 1] != '\r')) std::abort();
        if (out[i] == '\r' && (i + 1 >= len || out[i + 1] != '\n')) std::abort();
        if (out[i] == '\0') std::abort();
    }
    if (head.find("\r\n\r\n") != head.size() - 4) std::abort();
    return 0;
}
