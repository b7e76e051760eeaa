#include "cli/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/cli.h"
#include "policy/path.h"

namespace {

bool failure(nrc_diag *diag, const char *file, const char *code, const char *message) {
    nrc::cli::record(diag, file, code, message);
    return false;
}

bool io_error(nrc_diag *diag, const char *file, const char *operation, int error) {
    char text[256];
    int n = std::snprintf(text, sizeof text, "%s: %s", operation, std::strerror(error));
    if (n < 0 || static_cast<size_t>(n) >= sizeof text)
        return failure(diag, file, "E_INTERNAL", "cannot format file error");
    return failure(diag, file, "E_IO", text);
}

int stat_retry(const char *path, struct stat *st) {
    int rc;
    do rc = ::stat(path, st);
    while (rc != 0 && errno == EINTR);
    return rc;
}

// A replacement never gains permissions the file it replaces lacked.
mode_t publication_mode(const char *target, mode_t requested) {
    struct stat st;
    if (stat_retry(target, &st) == 0 && S_ISREG(st.st_mode)) return requested & st.st_mode & 0777;
    mode_t mask = ::umask(0);
    ::umask(mask);
    return requested & ~mask & 0777;
}

bool sync_file(int fd) {
    int rc;
    do rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool make_directory(const std::string &path, nrc_diag *diag) {
    int rc;
    do rc = ::mkdir(path.c_str(), 0755);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) return true;
    if (errno != EEXIST) return io_error(diag, path.c_str(), "mkdir", errno);
    struct stat st;
    if (stat_retry(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return io_error(diag, path.c_str(), "mkdir", ENOTDIR);
    return true;
}

bool ensure_directory(const std::string &dir, nrc_diag *diag) {
    struct stat st;
    if (stat_retry(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        return io_error(diag, dir.c_str(), "mkdir", ENOTDIR);
    }
    size_t from = dir[0] == '/' ? 1 : 0;
    for (size_t slash = dir.find('/', from); slash != std::string::npos; slash = dir.find('/', slash + 1))
        if (!make_directory(dir.substr(0, slash), diag)) return false;
    return make_directory(dir, diag);
}

// The last component of the target after trailing slashes; "." for an empty target and
// an empty text for a target made only of slashes.
std::string base_name(const char *path) {
    std::string p = path;
    if (p.empty()) return ".";
    while (!p.empty() && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool write_all(int fd, const unsigned char *data, size_t size, const char *temp, nrc_diag *diag) {
    size_t done = 0;
    while (done < size) {
        size_t piece = size - done;
        if (piece > static_cast<size_t>(INT64_MAX)) piece = static_cast<size_t>(INT64_MAX);
        ssize_t n = ::write(fd, data + done, piece);
        if (n < 0) {
            if (errno == EINTR) continue;
            return io_error(diag, temp, "write", errno);
        }
        if (n == 0) return io_error(diag, temp, "write", EIO);
        done += static_cast<size_t>(n);
    }
    return true;
}

void remove_temporary(const char *temp) {
    while (::unlink(temp) != 0 && errno == EINTR) {
    }
}

}  // namespace

extern "C" bool nrc_atomicfile_write(const char *path, const void *data, size_t size, mode_t mode, nrc_diag *diag) {
    if (nrc::cli::holds_failure(diag)) return false;
    if (!path || (size != 0 && !data)) return failure(diag, path, "E_INTERNAL", "invalid atomic write input");
    size_t length = std::strlen(path);
    if (length >= SIZE_MAX - 16) return failure(diag, path, "E_INTERNAL", "atomic path size overflow");
    char *dir_text = nrc_path_dir(path);
    if (!dir_text) return failure(diag, path, "E_INTERNAL", "out of memory");
    std::string dir = dir_text;
    std::free(dir_text);
    if (!ensure_directory(dir, diag)) return false;

    std::string base = base_name(path);
    if (base.empty()) return failure(diag, path, "E_IO", "temporary file pattern contains a path separator");
    std::string temp = dir + "/." + base + ".XXXXXX.tmp";

    int fd;
    std::string pattern = temp;
    do {
        pattern = temp;
        fd = ::mkstemps(pattern.data(), 4);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return io_error(diag, pattern.c_str(), "open temporary file", errno);
    const char *tmp = pattern.c_str();

    auto abandon = [&](bool close_fd) {
        if (close_fd) ::close(fd);
        remove_temporary(tmp);
        return false;
    };
    if (!write_all(fd, static_cast<const unsigned char *>(data), size, tmp, diag)) return abandon(true);
    int rc;
    mode_t published = publication_mode(path, mode);
    do rc = ::fchmod(fd, published);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        io_error(diag, tmp, "chmod", errno);
        return abandon(true);
    }
    if (!sync_file(fd)) {
        io_error(diag, tmp, "fsync", errno);
        return abandon(true);
    }
    if (::close(fd) != 0) {
        io_error(diag, tmp, "close", errno);
        return abandon(false);
    }
    do rc = ::rename(tmp, path);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        io_error(diag, path, "rename", errno);
        return abandon(false);
    }

    int dfd;
    do dfd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC);
    while (dfd < 0 && errno == EINTR);
    if (dfd < 0) return io_error(diag, dir.c_str(), "open directory", errno);
    bool synced = sync_file(dfd);
    int sync_error = errno;
    ::close(dfd);
    if (!synced) return io_error(diag, dir.c_str(), "fsync directory", sync_error);
    return true;
}
