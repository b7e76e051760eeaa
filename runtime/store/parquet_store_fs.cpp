/* The Parquet store's file-system steps: making directories, the per-source writer lock and
 * the walk over a source's day directories. Nothing follows a final symbolic link. */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "nv/nv_parquet_store.h"

namespace {

constexpr size_t kLockNameMax = 76; /* ".source=" + 63 id bytes + ".lock" */

/* Closes fd without losing the errno of the step that failed before. */
void close_keep_errno(int fd) {
    int saved = errno;
    ::close(fd);
    errno = saved;
}

/* "<root>/.source=<id>.lock", or false with errno set. */
bool lock_path(const char *root, const char *id, char *out, size_t size) {
    if (root == nullptr || !nv_parquet_source_id_valid(id)) {
        errno = EINVAL;
        return false;
    }
    char name[kLockNameMax + 1];
    if (nv_parquet_format_lock_name(id, name, sizeof name) < 0) {
        errno = EINVAL;
        return false;
    }
    int n = std::snprintf(out, size, "%s/%s", root, name);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        errno = EINVAL;
        return false;
    }
    return true;
}

/* Passes every regular file of one open day directory to the callback; false when it stopped. */
bool scan_day(int source_fd, const char *day_name, uint64_t day_start, uint32_t flags, nv_parquet_scan_fn fn,
              void *user) {
    int day_fd = ::openat(source_fd, day_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (day_fd < 0) return true; /* a day that cannot be opened is skipped */
    int list_fd = ::dup(day_fd);
    DIR *dir = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
    if (dir == nullptr) {
        if (list_fd >= 0) ::close(list_fd);
        ::close(day_fd);
        return true;
    }
    bool go_on = true;
    while (struct dirent *e = ::readdir(dir)) {
        uint64_t size = 0;
        if (flags & NV_PARQUET_SCAN_SIZES) {
            struct stat st;
            if (::fstatat(day_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
            size = static_cast<uint64_t>(st.st_size);
        } else if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(day_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        } else if (e->d_type != DT_REG) {
            continue;
        }
        if (fn(day_fd, day_name, day_start, e->d_name, size, user) != 0) {
            go_on = false;
            break;
        }
    }
    ::closedir(dir);
    ::close(day_fd);
    return go_on;
}

} /* namespace */

extern "C" {

NV_API int nv_parquet_make_dirs(const char *path) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    size_t len = strnlen(path, NV_PARQUET_PATH_MAX + 1);
    if (len < 1 || len > NV_PARQUET_PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    char buf[NV_PARQUET_PATH_MAX + 1];
    std::memcpy(buf, path, len + 1);
    for (size_t i = 1; i <= len; ++i) {
        if (i < len && buf[i] != '/') continue;
        char saved = buf[i];
        buf[i] = '\0';
        if (::mkdir(buf, 0750) != 0) {
            if (errno != EEXIST) return -1;
            struct stat st;
            if (::stat(buf, &st) != 0) return -1;
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return -1;
            }
        }
        buf[i] = saved;
    }
    return 0;
}

NV_API int nv_parquet_lock_source(const char *root, const char *id) {
    char path[NV_PARQUET_PATH_MAX + 1];
    if (!lock_path(root, id, path, sizeof path)) return -1;
    if (nv_parquet_make_dirs(root) != 0) return -1;
    int fd = ::open(path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0640);
    if (fd < 0) {
        /* Linux refuses a directory (EISDIR) or a symbolic link (ELOOP) at open time; either way
         * the lock path is not a regular file, which callers know as EINVAL. */
        int saved = errno;
        struct stat st;
        if ((saved == EISDIR || saved == ELOOP) && ::lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) saved = EINVAL;
        errno = saved;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        close_keep_errno(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close_keep_errno(fd);
        return -1;
    }
    return fd;
}

NV_API int nv_parquet_source_locked(const char *root, const char *id) {
    char path[NV_PARQUET_PATH_MAX + 1];
    if (!lock_path(root, id, path, sizeof path)) return -1;
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    int result = 0;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) result = errno == EWOULDBLOCK ? 1 : -1;
    close_keep_errno(fd); /* also drops our shared lock */
    return result;
}

NV_API int nv_parquet_scan_source(int source_fd, uint64_t start_ms, uint64_t end_ms, uint32_t flags,
                                  nv_parquet_scan_fn fn, void *user) {
    if (fn == nullptr) {
        errno = EINVAL;
        return -1;
    }
    int fd = ::openat(source_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int list_fd = ::dup(fd);
    DIR *dir = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
    if (dir == nullptr) {
        if (list_fd >= 0) close_keep_errno(list_fd);
        close_keep_errno(fd);
        return -1;
    }
    int result = 0;
    for (;;) {
        errno = 0;
        struct dirent *e = ::readdir(dir);
        if (e == nullptr) {
            if (errno != 0) result = -1;
            break;
        }
        uint64_t day_start;
        if (!nv_parquet_parse_day_dir(e->d_name, &day_start)) continue;
        if (day_start > end_ms || start_ms >= day_start + NV_PARQUET_DAY_MS) continue;
        if (!scan_day(fd, e->d_name, day_start, flags, fn, user)) {
            errno = ECANCELED;
            result = -1;
            break;
        }
    }
    int saved = errno;
    ::closedir(dir);
    ::close(fd);
    errno = saved;
    return result;
}

} /* extern "C" */
