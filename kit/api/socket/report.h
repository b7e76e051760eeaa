#pragma once

#include <cstddef>
#include <cstdint>

namespace nv_app_api {

// Formats one message into the caller's buffer (truncated, NUL-terminated; nothing with a null
// buffer or size 0) and returns code.
int32_t report(int32_t code, char *err, std::size_t err_size, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace nv_app_api
