#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "nv/nv_config_diag.h"

namespace {
thread_local nv_config_diagnostics *t_config_diag = nullptr;
}

void nv_config_diag_capture(nv_config_diagnostics *record) {
    if (record != nullptr) std::memset(record, 0, sizeof *record);
    t_config_diag = record;
}

void nv_config_diag_add(const char *path, uint32_t line, const char *message) {
    nv_config_diagnostics *diag = t_config_diag;
    if (diag == nullptr || message == nullptr || diag->count >= NV_CONFIG_DIAG_MAX) return;
    nv_config_diag_entry &entry = diag->entries[diag->count++];
    entry.path[0] = '\0';
    if (path != nullptr) {
        size_t len = std::strlen(path);
        if (len < sizeof entry.path) std::memcpy(entry.path, path, len + 1);
    }
    entry.line = line;
    std::snprintf(entry.message, sizeof entry.message, "%s", message);
}

void nv_config_diag_errorf(const char *path, const char *format, ...) {
    if (format == nullptr) return;
    char message[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    nv_config_diag_add(path, 0, message);
}
