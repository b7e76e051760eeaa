#include "api/socket/report.h"

#include <cstdarg>
#include <cstdio>

namespace nv_app_api {

int32_t report(int32_t code, char *err, std::size_t err_size, const char *format, ...) {
    if (err && err_size > 0) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(err, err_size, format, args);
        va_end(args);
    }
    return code;
}

}  // namespace nv_app_api
