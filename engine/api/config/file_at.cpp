#include "api/config/file_at.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nv/nv_config.h"

namespace nvconf {

namespace {

constexpr size_t kDirectoryMax = 1024;

std::atomic<unsigned> g_temp_counter{0};

int write_all(int fd, const char *data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

} /* namespace */

int open_parent(const char *path, int *dir_fd, std::string *name) {
    *dir_fd = -1;
    if (path == nullptr || path[0] == '\0') return EINVAL;
    const char *slash = strrchr(path, '/');
    std::string directory;
    if (slash == nullptr) {
        directory = ".";
        *name = path;
    } else {
        directory = slash == path ? std::string("/") : std::string(path, static_cast<size_t>(slash - path));
        *name = slash + 1;
    }
    if (name->empty()) return EINVAL;
    if (directory.size() >= kDirectoryMax) return ENAMETOOLONG;
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    *dir_fd = fd;
    return 0;
}

int read_at(int dir_fd, const char *name, size_t max_bytes, nv_config_file *out) {
    *out = nv_config_file{};
    const int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int e = errno;
        close(fd);
        return e;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return EINVAL;
    }
    if (static_cast<uint64_t>(st.st_size) > max_bytes) {
        close(fd);
        return EFBIG;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    char *text = static_cast<char *>(malloc(size + 2));
    if (text == nullptr) {
        close(fd);
        return ENOMEM;
    }
    /* One byte more than the size shows a file that grew while it was read. */
    size_t got = 0;
    while (got < size + 1) {
        const ssize_t n = read(fd, text + got, size + 1 - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            free(text);
            close(fd);
            return e;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got > size) {
        free(text);
        return EFBIG;
    }
    text[got] = '\0';
    if (nv_config_version_of(text, got, out->version) != 0) {
        free(text);
        return EIO;
    }
    out->text = text;
    out->length = got;
    out->mode = st.st_mode & 07777;
    out->gid = st.st_gid;
    return 0;
}

int write_durable(int dir_fd, const char *name, const void *data, size_t length, mode_t mode, gid_t keep_group) {
    char temp[96];
    snprintf(temp, sizeof temp, ".nv-dpi-save.%ld.%u.tmp", static_cast<long>(getpid()), ++g_temp_counter);
    const int fd = openat(dir_fd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int rc = write_all(fd, static_cast<const char *>(data), length);
    if (rc == 0 && keep_group != static_cast<gid_t>(-1) && fchown(fd, static_cast<uid_t>(-1), keep_group) != 0)
        rc = errno;
    if (rc == 0 && fchmod(fd, mode) != 0) rc = errno;
    if (rc == 0 && fsync(fd) != 0) rc = errno;
    if (close(fd) != 0 && rc == 0) rc = errno;
    if (rc == 0 && renameat(dir_fd, temp, dir_fd, name) != 0) rc = errno;
    if (rc != 0) {
        unlinkat(dir_fd, temp, 0);
        return rc;
    }
    return fsync(dir_fd) == 0 ? 0 : errno;
}

} /* namespace nvconf */
