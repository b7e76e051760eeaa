// The response head: finding its end and parsing it never reads outside the bytes, and what it
// accepts holds at most 64 fields of lower-case token names and trimmed values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/socket/http_head.h"
#include "base/http_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace nv_app_api;
    std::vector<char> bytes(data, data + size);
    std::size_t end = 0;
    if (find_head_end(bytes.data(), bytes.size(), &end) != HeadEnd::found) return 0;
    if (end > size || end < 4) std::abort();
    std::vector<char> head(bytes.begin(), bytes.begin() + std::ptrdiff_t(end));
    head.push_back('\0');
    ParsedHead parsed;
    char err[512];
    if (parse_head(head.data(), end, &parsed, err, sizeof err) != 0) return 0;
    if (parsed.count > kFieldMax || parsed.status < 200 || parsed.status > 599) std::abort();
    for (std::size_t i = 0; i < parsed.count; ++i) {
        for (const char *p = parsed.names[i]; *p; ++p)
            if (!http_token_char(static_cast<unsigned char>(*p)) || (*p >= 'A' && *p <= 'Z')) std::abort();
        const std::size_t n = std::strlen(parsed.values[i]);
        if (n && (parsed.values[i][0] == ' ' || parsed.values[i][n - 1] == '\t')) std::abort();
    }
    return 0;
}
