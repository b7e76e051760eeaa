/*
 * Size-based rotation of a file back end's open stream, run before every write. The live
 * file becomes "<path>.0" and older archives move up one number, the highest kept being
 * "<path>.<rotate_count>", so at most rotate_count + 1 archives exist.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "flowlog/backend_file_error.h"
#include "nv/nv_flowlog_backend.h"

namespace {

struct ArchiveName {
    char text[NV_BACKEND_ARCHIVE_NAME_MAX + 1];
};

bool archive_name(const char *path, uint32_t number, ArchiveName *out) {
    int n = std::snprintf(out->text, sizeof out->text, "%s.%u", path, number);
    return n >= 0 && static_cast<size_t>(n) <= NV_BACKEND_ARCHIVE_NAME_MAX;
}

int fail(nv_backend_error *error, int errnum, const char *verb, const char *path) {
    errnum = backend_error_record(error, errnum);
    backend_error_message(error, "rotation could not %s '%s': %s", verb, path, std::strerror(errnum));
    return -1;
}

int fail_rename(nv_backend_error *error, int errnum, const char *from, const char *to) {
    errnum = backend_error_record(error, errnum);
    backend_error_message(error, "rotation could not rename '%s' to '%s': %s", from, to, std::strerror(errnum));
    return -1;
}

/* Truncating, but still appending: every write lands at the end even when an outside tool
 * shortens the file. */
FILE *open_empty(const char *path) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FILE *stream = ::fdopen(fd, "a");
    if (stream == nullptr) {
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return stream;
}

} /* namespace */

int nv_backend_rotate_file(FILE **stream, const char *path, uint32_t rotate_size_mb, uint32_t rotate_count,
                           nv_backend_error *error) {
    if (stream == nullptr || *stream == nullptr || rotate_size_mb == 0) return 0;
    nv_backend_error scratch{};
    if (error == nullptr) error = &scratch;
    if (path == nullptr) path = "";

    struct stat st;
    if (::fstat(::fileno(*stream), &st) != 0) return fail(error, errno, "measure", path);
    if (static_cast<uint64_t>(st.st_size) >> 20 < rotate_size_mb) return 0;
    if (std::fflush(*stream) != 0) return fail(error, errno, "flush", path);

    /* The first free number; all names up to it are built (and so checked) before any rename. */
    uint32_t free_number = 0;
    ArchiveName name;
    for (;; free_number++) {
        if (!archive_name(path, free_number, &name)) return fail(error, ENAMETOOLONG, "name the archives of", path);
        struct stat archive;
        if (::lstat(name.text, &archive) != 0 && errno == ENOENT) break;
        if (free_number == rotate_count) break; /* every archive exists: the oldest is overwritten */
    }
    for (uint32_t n = free_number; n >= 1; n--) {
        ArchiveName from, to;
        archive_name(path, n - 1, &from);
        archive_name(path, n, &to);
        if (std::rename(from.text, to.text) != 0) return fail_rename(error, errno, from.text, to.text);
    }
    ArchiveName newest;
    archive_name(path, 0, &newest);
    if (std::rename(path, newest.text) != 0 && errno != ENOENT) return fail_rename(error, errno, path, newest.text);

    FILE *old = *stream;
    *stream = nullptr;
    if (std::fclose(old) != 0) return fail(error, errno, "close", newest.text);
    FILE *fresh = open_empty(path);
    if (fresh == nullptr) return fail(error, errno, "open a new", path);
    *stream = fresh;
    return 1;
}
