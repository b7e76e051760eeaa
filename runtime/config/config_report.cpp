#include "config/config_report.h"

#include <cstdarg>
#include <cstdio>

#include "config/log_line.h"
#include "nv/nv_config_diag.h"

void config_report_error(const char *path, const char *format, ...) {
    // Formatted once so the log line and the diagnostic agree; the diagnostic keeps the
    // first 255 bytes, the log line the whole message.
    char message[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    NV_LOG_ERR("engine", "%s", message);
    nv_config_diag_add(path, 0, message);
}
