#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/socket/nv_app_api.h"
#include "api/socket/report.h"
#include "base/posix_acl.h"

using nv_app_api::report;

namespace {

constexpr std::size_t kPathMax = 4096;
constexpr std::size_t kComponentMax = 255;
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

#define UNTRUSTED "untrusted nv-dpi endpoint: "

// A directory owned by root or the service, writable by nobody else, mode and ACL alike.
int32_t check_directory(int fd, const char *shown, uint32_t service_uid, char *err, std::size_t err_size) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return report(NV_APP_API_IO, err, err_size, "stat socket directory %s: %s", shown, std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return report(NV_APP_API_UNTRUSTED, err, err_size, UNTRUSTED "%s is not a directory", shown);
    if (st.st_uid != 0 && st.st_uid != service_uid)
        return report(NV_APP_API_UNTRUSTED, err, err_size,
                      UNTRUSTED "socket directory %s is owned by UID %u, not root or the nv-dpi service UID %u", shown,
                      unsigned(st.st_uid), unsigned(service_uid));
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return report(NV_APP_API_UNTRUSTED, err, err_size,
                      UNTRUSTED "socket directory %s is writable by group or others (mode %04o)", shown,
                      unsigned(st.st_mode & 07777));
    const int acl = nv_acl_grants_write(fd);
    if (acl < 0)
        return report(NV_APP_API_IO, err, err_size, "read the ACL of socket directory %s: %s", shown,
                      std::strerror(errno));
    if (acl > 0)
        return report(NV_APP_API_UNTRUSTED, err, err_size,
                      UNTRUSTED "socket directory %s has an ACL entry that grants write access", shown);
    return NV_APP_API_OK;
}

int32_t check_shape(const char *path, char *err, std::size_t err_size) {
    const std::size_t len = strnlen(path, kPathMax + 1);
    if (len < 2 || len > kPathMax || path[0] != '/' || path[len - 1] == '/')
        return report(NV_APP_API_UNTRUSTED, err, err_size,
                      UNTRUSTED "socket path \"%s\" must be an absolute path naming a socket", path);
    for (const char *c = path + 1;;) {
        const char *slash = std::strchr(c, '/');
        const std::size_t n = slash ? std::size_t(slash - c) : std::strlen(c);
        if (n == 0 || n > kComponentMax || (n == 1 && c[0] == '.') || (n == 2 && c[0] == '.' && c[1] == '.'))
            return report(NV_APP_API_UNTRUSTED, err, err_size, UNTRUSTED "socket path \"%s\" is not canonical", path);
        if (!slash) return NV_APP_API_OK;
        c = slash + 1;
    }
}

}  // namespace

extern "C" int32_t nv_app_api_check_socket_path(const char *socket_path, uint32_t service_uid, char *err,
                                                std::size_t err_size) {
    if (!socket_path) return report(NV_APP_API_UNTRUSTED, err, err_size, UNTRUSTED "no socket path");
    if (const int32_t rc = check_shape(socket_path, err, err_size); rc != NV_APP_API_OK) return rc;

    int dir = open("/", kDirFlags);
    if (dir < 0) return report(NV_APP_API_IO, err, err_size, "open /: %s", std::strerror(errno));
    int32_t rc = check_directory(dir, "/", service_uid, err, err_size);
    char shown[kPathMax + 1] = "";
    std::size_t shown_len = 0;
    for (const char *c = socket_path + 1; rc == NV_APP_API_OK;) {
        const char *slash = std::strchr(c, '/');
        const std::size_t n = slash ? std::size_t(slash - c) : std::strlen(c);
        char name[kComponentMax + 1];
        std::memcpy(name, c, n);
        name[n] = '\0';
        shown[shown_len++] = '/';
        std::memcpy(shown + shown_len, c, n);
        shown_len += n;
        shown[shown_len] = '\0';

        struct stat st;
        if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            rc = errno == ENOENT ? report(NV_APP_API_UNAVAILABLE, err, err_size,
                                          "nv-dpi is not listening: %s does not exist", shown)
                                 : report(NV_APP_API_IO, err, err_size, "stat %s: %s", shown, std::strerror(errno));
            break;
        }
        if (!slash) {
            if (S_ISSOCK(st.st_mode))
                rc = NV_APP_API_OK;
            else if (S_ISLNK(st.st_mode))
                rc = report(NV_APP_API_UNTRUSTED, err, err_size, UNTRUSTED "socket path %s is a symbolic link", shown);
            else
                rc = report(NV_APP_API_UNTRUSTED, err, err_size, UNTRUSTED "%s is not a socket", shown);
            break;
        }
        if (S_ISLNK(st.st_mode)) {
            rc = report(NV_APP_API_UNTRUSTED, err, err_size, UNTRUSTED "socket directory %s is a symbolic link", shown);
            break;
        }
        const int next = openat(dir, name, kDirFlags);
        if (next < 0) {
            if (errno == ENOTDIR)
                rc = report(NV_APP_API_UNTRUSTED, err, err_size, UNTRUSTED "%s is not a directory", shown);
            else if (errno == ELOOP)
                rc = report(NV_APP_API_UNTRUSTED, err, err_size, UNTRUSTED "socket directory %s is a symbolic link",
                            shown);
            else
                rc = report(NV_APP_API_IO, err, err_size, "open socket directory %s: %s", shown, std::strerror(errno));
            break;
        }
        close(dir);
        dir = next;
        rc = check_directory(dir, shown, service_uid, err, err_size);
        c = slash + 1;
    }
    close(dir);
    return rc;
}

extern "C" int32_t nv_app_api_verify_peer(int socket, uint32_t service_uid, char *err, std::size_t err_size) {
    // Preset to all ones so that a kernel answer without a user stays recognisable.
    ucred cred{};
    cred.uid = uid_t(-1);
    socklen_t len = sizeof cred;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return report(NV_APP_API_UNTRUSTED, err, err_size, UNTRUSTED "read peer credentials: %s", std::strerror(errno));
    if (cred.uid == uid_t(-1))
        return report(NV_APP_API_UNTRUSTED, err, err_size, UNTRUSTED "the kernel reported no peer UID");
    if (cred.uid != service_uid)
        return report(NV_APP_API_UNTRUSTED, err, err_size,
                      UNTRUSTED "socket peer runs as UID %u, not the nv-dpi service UID %u", unsigned(cred.uid),
                      unsigned(service_uid));
    return NV_APP_API_OK;
}
