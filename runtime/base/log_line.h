#pragma once

#include <cstdarg>

#include "nv/nv_log.h"

/*
 * One log line per call: "[stamp] LEVEL component: message\n", written with one
 * formatted write and a flush so lines from different threads never interleave.
 */
void nv_log_line(const char *level, const char *component, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void nv_log_vline(const char *level, const char *component, const char *fmt, va_list ap);

#define NV_LOG_ERR(component, ...) nv_log_line("ERR", component, __VA_ARGS__)
#define NV_LOG_WARNING(component, ...) nv_log_line("WARNING", component, __VA_ARGS__)
#define NV_LOG_NOTICE(component, ...) nv_log_line("NOTICE", component, __VA_ARGS__)
#define NV_LOG_INFO(component, ...) nv_log_line("INFO", component, __VA_ARGS__)
#define NV_LOG_DEBUG(component, ...)                                                                                   \
    do {                                                                                                               \
        if (g_nv_debug == 1) nv_log_line("DEBUG", component, __VA_ARGS__);                                             \
    } while (0)
