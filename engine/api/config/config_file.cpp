/* Reading, locking and replacing the configuration file. */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/config/config_store.h"
#include "api/config/file_at.h"

namespace {

constexpr size_t kLockPathMax = 1024;

int open_lock_file(int dir_fd, const char *name) {
    for (;;) {
        int fd = openat(dir_fd, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) return fd;
        fd = openat(dir_fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
}

} /* namespace */

bool nv_config_version_valid(const char *text) {
    if (text == nullptr) return false;
    size_t i = 0;
    for (; text[i] != '\0'; ++i) {
        if (i == 64) return false;
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return i == 64;
}

const char *nv_config_history_source_name(int code) {
    switch (code) {
    case NV_CONFIG_SOURCE_API: return "api";
    case NV_CONFIG_SOURCE_STARTUP: return "startup";
    default: return "external";
    }
}

int nv_config_file_read(const char *path, size_t max_bytes, nv_config_file *out) {
    if (out == nullptr) return EINVAL;
    *out = nv_config_file{};
    int dir_fd;
    std::string name;
    const int rc = nvconf::open_parent(path, &dir_fd, &name);
    if (rc != 0) return rc;
    const int read_rc = nvconf::read_at(dir_fd, name.c_str(), max_bytes, out);
    close(dir_fd);
    return read_rc;
}

void nv_config_file_free(nv_config_file *record) {
    if (record == nullptr) return;
    free(record->text);
    *record = nv_config_file{};
}

int nv_config_file_lock(const char *config_path, int *out_fd) {
    if (out_fd == nullptr) return EINVAL;
    *out_fd = -1;
    if (config_path == nullptr || config_path[0] == '\0') return EINVAL;
    const std::string lock_path = std::string(config_path) + ".lock";
    if (lock_path.size() >= kLockPathMax) return ENAMETOOLONG;
    int dir_fd;
    std::string name;
    int rc = nvconf::open_parent(lock_path.c_str(), &dir_fd, &name);
    if (rc != 0) return rc;
    const int fd = open_lock_file(dir_fd, name.c_str());
    rc = fd < 0 ? errno : 0;
    close(dir_fd);
    /* A link in place of the lock file is not a regular file. */
    if (rc == ELOOP) return EINVAL;
    if (rc != 0) return rc;
    struct stat st;
    if (fstat(fd, &st) != 0) rc = errno;
    else if (!S_ISREG(st.st_mode)) rc = EINVAL;
    if (rc != 0) {
        close(fd);
        return rc;
    }
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        rc = errno == EWOULDBLOCK ? EAGAIN : errno;
        close(fd);
        return rc;
    }
    *out_fd = fd;
    return 0;
}

void nv_config_file_unlock(int fd) {
    if (fd < 0) return;
    flock(fd, LOCK_UN);
    close(fd);
}

int nv_config_file_replace(const char *path, const void *data, size_t length, mode_t mode, gid_t gid) {
    if (data == nullptr && length != 0) return EINVAL;
    int dir_fd;
    std::string name;
    int rc = nvconf::open_parent(path, &dir_fd, &name);
    if (rc != 0) return rc;
    struct stat st;
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) rc = errno;
    else if (S_ISLNK(st.st_mode)) rc = ELOOP;
    else if (!S_ISREG(st.st_mode)) rc = EINVAL;
    if (rc == 0) rc = nvconf::write_durable(dir_fd, name.c_str(), data, length, mode & 07777, gid);
    close(dir_fd);
    return rc;
}
