#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "api/api_local.h"

namespace {

/* Linux's extended-attribute form of a POSIX ACL: a 4-byte version header, then 8-byte
 * entries of {tag, permissions, id}, little-endian. */
constexpr uint16_t kAclUser = 0x02;
constexpr uint16_t kAclGroup = 0x08;
constexpr uint16_t kAclWrite = 0x02;

uint16_t le16(const unsigned char *p) { return uint16_t(p[0] | (p[1] << 8)); }

} // namespace

int nv_api_acl_grants_write(int fd)
{
    std::vector<unsigned char> buf(4 + 8 * 64);
    for (;;) {
        ssize_t n = fgetxattr(fd, "system.posix_acl_access", buf.data(), buf.size());
        if (n < 0 && errno == ERANGE) {
            ssize_t need = fgetxattr(fd, "system.posix_acl_access", nullptr, 0);
            if (need < 0) return -1;
            buf.resize(size_t(need));
            continue;
        }
        if (n < 0) {
            if (errno == ENODATA || errno == ENOTSUP) return 0;
            return -1;
        }
        if (n < 4 || (n - 4) % 8 != 0) {
            errno = EINVAL;
            return -1;
        }
        for (ssize_t at = 4; at < n; at += 8) {
            uint16_t tag = le16(&buf[size_t(at)]);
            uint16_t perm = le16(&buf[size_t(at) + 2]);
            if ((tag == kAclUser || tag == kAclGroup) && (perm & kAclWrite)) return 1;
        }
        return 0;
    }
}

int nv_api_directory_trusted(int fd, uid_t uid)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode) || (st.st_uid != 0 && st.st_uid != uid)) {
        errno = EACCES;
        return -1;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) &&
        !(st.st_uid == 0 && (st.st_mode & S_ISVTX) && !(st.st_mode & S_IWOTH))) {
        errno = EACCES;
        return -1;
    }
    int acl = nv_api_acl_grants_write(fd);
    if (acl < 0) return -1;
    if (acl > 0) {
        errno = EACCES;
        return -1;
    }
    return 0;
}
