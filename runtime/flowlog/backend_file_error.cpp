/*
 * The last-error record of the file back ends. The logger reads it to word its failure
 * reports and to decide whether reopening the file may help: a file that is not open, or a
 * failure of the storage itself (I/O error, full or read-only disk, quota), advises it.
 */
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/errno_map.h"
#include "flowlog/backend_file_error.h"
#include "nv/nv_flowlog_backend.h"

namespace {

bool storage_class(int native_errno) {
    return native_errno == EIO || native_errno == ENOSPC || native_errno == EROFS || native_errno == EDQUOT;
}

} /* namespace */

int backend_error_record(nv_backend_error *error, int errnum) {
    if (errnum == 0) errnum = EIO;
    error->code = nv_errno_from_native(errnum);
    error->storage = storage_class(errnum) ? 1 : 0;
    return errnum;
}

void nv_backend_file_fail(nv_backend_error *error, int errnum, const char *verb, const char *path) {
    if (error == nullptr) return;
    errnum = backend_error_record(error, errnum);
    backend_error_message(error, "could not %s '%s': %s", verb != nullptr ? verb : "use", path != nullptr ? path : "",
                          std::strerror(errnum));
}

int nv_backend_file_last_error(const nv_backend_error *error, bool file_open, int32_t *code, char *buf, size_t size,
                               bool *reopen_advised) {
    if (error == nullptr || error->code == 0) return NV_BACKEND_EWRITE;
    if (code != nullptr) *code = error->code;
    if (buf != nullptr && size > 0) std::snprintf(buf, size, "%s", error->message);
    if (reopen_advised != nullptr) *reopen_advised = !file_open || error->storage != 0;
    return 0;
}

void backend_error_message(nv_backend_error *error, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(error->message, sizeof error->message, format, ap);
    va_end(ap);
}
