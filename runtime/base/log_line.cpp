#include "log_line.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/time.h>

#include "nv/nv_log.h"

volatile int g_nv_debug = 0;

int nv_log_init(void) { return 0; }

void nv_log_set_level(int) {}

void _nv_log_timestamp(char buf[24]) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    time_t secs = tv.tv_sec;
    if (localtime_r(&secs, &tm) == nullptr) std::memset(&tm, 0, sizeof tm);
    /* Formatted wide and cut to 23 characters: fields are in range for any time localtime_r returns. */
    char wide[64];
    std::snprintf(wide, sizeof wide, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(tv.tv_usec / 1000));
    std::memcpy(buf, wide, 23);
    buf[23] = '\0';
}

void nv_log_vline(const char *level, const char *component, const char *fmt, va_list ap) {
    char message[4096];
    std::vsnprintf(message, sizeof message, fmt, ap);
    char stamp[24];
    _nv_log_timestamp(stamp);
    std::fprintf(stderr, "[%s] %s %s: %s\n", stamp, level, component, message);
    std::fflush(stderr);
}

void nv_log_line(const char *level, const char *component, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    nv_log_vline(level, component, fmt, ap);
    va_end(ap);
}
