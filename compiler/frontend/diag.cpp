#include "frontend/diag.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kNullMessage[] = "NULL diagnostic message with nonzero length";

char *copy_bytes(const char *bytes, size_t length) {
    if (length == SIZE_MAX) return nullptr;
    char *out = static_cast<char *>(std::malloc(length + 1));
    if (!out) return nullptr;
    if (length) std::memcpy(out, bytes, length);
    out[length] = '\0';
    return out;
}

}  // namespace

extern "C" nrc_diag *nrc_diag_clear(nrc_diag *diag) {
    if (!diag) return diag;
    std::free(diag->file);
    std::free(diag->message);
    *diag = nrc_diag{};
    return diag;
}

extern "C" void nrc_diag_set_n(nrc_diag *diag, const char *file, uint32_t line, uint32_t column,
                               const char *code, const char *message, size_t length) {
    if (!diag) return;
    // Copy before freeing: the caller may pass the record's own file or message back in.
    const char *name = file ? file : "<input>";
    char *file_copy = copy_bytes(name, std::strlen(name));
    if (!message && length != 0) {
        message = kNullMessage;
        length = sizeof kNullMessage - 1;
        code = "E_INTERNAL";
    }
    char *message_copy = copy_bytes(message ? message : "", message ? length : 0);

    std::free(diag->file);
    std::free(diag->message);
    diag->file = file_copy;
    diag->message = message_copy;
    diag->message_len = message_copy ? length : 0;
    diag->code = code;
    diag->line = line ? line : 1;
    diag->column = column ? column : 1;
}

extern "C" void nrc_diag_set(nrc_diag *diag, const char *file, uint32_t line, uint32_t column,
                             const char *code, const char *message) {
    if (!message) message = "compilation failed";
    nrc_diag_set_n(diag, file, line, column, code, message, std::strlen(message));
}

extern "C" int nrc_diag_print(FILE *stream, const nrc_diag *diag) {
    if (!stream || !diag) {
        errno = EINVAL;
        return -1;
    }
    const char *text = diag->message ? diag->message : "out of memory";
    size_t length = diag->message_len;
    if (!diag->message || length == 0) length = std::strlen(text);

    errno = 0;
    int prefix = std::fprintf(stream, "%s:%u:%u: error[%s]: ", diag->file ? diag->file : "<input>",
                              diag->line, diag->column, diag->code ? diag->code : "E_INTERNAL");
    if (prefix < 0) {
        if (errno == 0) errno = EIO;
        return -1;
    }
    // Keep the byte count representable in the int result.
    if (length >= static_cast<size_t>(INT_MAX) - static_cast<size_t>(prefix)) {
        errno = EOVERFLOW;
        return -1;
    }
    bool ok = std::fwrite(text, 1, length, stream) == length;
    ok = ok && std::fputc('\n', stream) != EOF;
    ok = ok && std::fflush(stream) == 0;
    ok = ok && !std::ferror(stream);
    if (!ok) {
        if (errno == 0) errno = EIO;
        return -1;
    }
    return prefix + static_cast<int>(length) + 1;
}
