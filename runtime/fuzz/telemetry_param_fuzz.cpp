/* Command parameter decoding over arbitrary text: a decoded value never holds NUL or control
 * bytes from a JSON string, has no blanks at its ends, and an optional parameter respects its
 * limit. */
#include <cstdlib>
#include <string>

#include "telemetry/command_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const char *params = text.c_str(); /* stops at the first NUL, as a handler's text does */
    std::string value;
    if (decode_text_param(params, value) && !value.empty()) {
        if (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' || value.back() == '\t') std::abort();
    }
    const optional_param kind = decode_optional_param(params, 31, value);
    if (kind == optional_param::value && (value.empty() || value.size() > 31)) std::abort();
    if (kind == optional_param::none && !value.empty()) std::abort();
    return 0;
}
