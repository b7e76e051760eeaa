#include "cli/cli.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "cli/policy_compile.h"

namespace nrc::cli {

int message_with(const char *prefix, int status, const char *text) {
    if (std::fprintf(stderr, "%s%s\n", prefix, text) < 0 || std::fflush(stderr) != 0) return kIoError;
    return status;
}

int message(int status, const char *text) { return message_with("nrc: ", status, text); }

bool flag(const char *name, size_t length, const char *literal) {
    size_t n = std::strlen(literal);
    return length == n && std::memcmp(name, literal, n) == 0;
}

bool boolean(const char *text, bool *out) {
    static const char *const truths[] = {"1", "t", "T", "TRUE", "true", "True"};
    static const char *const falsehoods[] = {"0", "f", "F", "FALSE", "false", "False"};
    if (!text || !out) return false;
    for (const char *t : truths)
        if (std::strcmp(text, t) == 0) return *out = true, true;
    for (const char *f : falsehoods)
        if (std::strcmp(text, f) == 0) return *out = false, true;
    return false;
}

int status_for_code(const char *code) {
    if (!code) return kFailure;
    if (std::strcmp(code, "E_INTERNAL") == 0) return kSoftware;
    if (std::strcmp(code, "E_IO") == 0) return kIoError;
    if (std::strcmp(code, "E_INPUT_IO") == 0) return kNoInput;
    if (std::strcmp(code, "E_INCOMPLETE") == 0) return kIncomplete;
    return kFailure;
}

int diagnostic(nrc_diag *slot) {
    int status;
    if (!slot->message) {
        slot->code = "E_INTERNAL";
        status = kSoftware;
    } else {
        if (!slot->code) slot->code = "E_INPUT";
        status = status_for_code(slot->code);
    }
    if (nrc_diag_print(stderr, slot) < 0) status = kIoError;
    nrc_diag_clear(slot);
    return status;
}

bool policy_diagnostics(const nrc_policy_diagnostic *list, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        const nrc_policy_diagnostic &d = list[i];
        if (std::fprintf(stderr, "%s:%u:%u: %s[%s]: ", d.file ? d.file : "<input>", d.line, d.column,
                         d.severity == 1 ? "warning" : "error", d.code ? d.code : "") < 0)
            return false;
        if (d.message_length && std::fwrite(d.message, 1, d.message_length, stderr) != d.message_length) return false;
        if (std::fputc('\n', stderr) == EOF) return false;
    }
    return std::fflush(stderr) == 0 && !std::ferror(stderr);
}

bool holds_failure(const nrc_diag *slot) { return slot && (slot->message || slot->code); }

void record(nrc_diag *slot, const char *file, const char *code, const char *text) {
    if (!slot || holds_failure(slot)) return;
    nrc_diag_set(slot, file, 1, 1, code, text);
    if (!slot->file || !slot->message) slot->code = "E_INTERNAL";
}

const char *lower_error_text(int error, char *buffer, size_t size) {
    std::snprintf(buffer, size, "%s", std::strerror(error));
    if (buffer[0] >= 'A' && buffer[0] <= 'Z') buffer[0] = static_cast<char>(buffer[0] - 'A' + 'a');
    return buffer;
}

bool stdout_writable() {
    int flags = fcntl(1, F_GETFL);
    if (flags < 0) return false;
    int mode = flags & O_ACCMODE;
    return mode == O_WRONLY || mode == O_RDWR;
}

}  // namespace nrc::cli
