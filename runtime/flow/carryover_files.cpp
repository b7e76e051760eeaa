#include "flow/carryover_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "flow/carryover_image.h"

namespace carryover {

bool split_path(const char *path, std::string *dir, std::string *base) {
    if (path == nullptr || path[0] == '\0') return false;
    const size_t length = std::strlen(path);
    if (path[length - 1] == '/') return false;
    const char *slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        *dir = ".";
        *base = path;
    } else {
        *dir = slash == path ? std::string("/") : std::string(path, slash - path);
        *base = slash + 1;
    }
    return true;
}

entry_kind classify_entry(int dirfd, const char *name, struct stat *st) {
    struct stat found{};
    if (fstatat(dirfd, name, &found, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? entry_kind::absent : entry_kind::error;
    if (S_ISDIR(found.st_mode)) return entry_kind::directory;
    if (!S_ISREG(found.st_mode)) return entry_kind::foreign;
    const int fd = openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? entry_kind::foreign : entry_kind::error;
    struct stat opened{};
    char head[sizeof kMagic];
    const bool ours = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                      pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
                      std::memcmp(head, kMagic, sizeof kMagic) == 0;
    close(fd);
    if (ours && st != nullptr) *st = opened;
    return ours ? entry_kind::carryover : entry_kind::foreign;
}

int open_side_dir(int dirfd, const char *name, bool create) {
    if (create && mkdirat(dirfd, name, 0700) != 0 && errno != EEXIST) return -errno;
    const int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP || errno == ENOTDIR ? -EPERM : -errno;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
        close(fd);
        return -EPERM;
    }
    return fd;
}

int remove_carryover_entry(int dirfd, const char *name) {
    switch (classify_entry(dirfd, name)) {
    case entry_kind::absent:
    case entry_kind::directory: return 0;
    case entry_kind::foreign: return 1;
    case entry_kind::error: return -errno;
    case entry_kind::carryover: break;
    }
    if (unlinkat(dirfd, name, 0) != 0 && errno != ENOENT) return -errno;
    return 0;
}

void close_fd(int *fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

} /* namespace carryover */
