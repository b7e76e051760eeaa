#include "base/posix_acl.h"

#include <cerrno>
#include <cstdint>
#include <vector>

#include <sys/types.h>
#include <sys/xattr.h>

namespace {

/* Linux's extended-attribute form of a POSIX ACL: a 4-byte version header, then 8-byte
 * entries of {tag, permissions, id}, little-endian. */
constexpr uint16_t kAclUser = 0x02;
constexpr uint16_t kAclGroup = 0x08;
constexpr uint16_t kAclWrite = 0x02;
constexpr char kAccessAcl[] = "system.posix_acl_access";

uint16_t le16(const unsigned char *p) { return uint16_t(p[0] | (p[1] << 8)); }

} /* namespace */

int nv_acl_grants_write(int fd) { return nv_acl_named_grants(fd, kAclWrite); }

int nv_acl_named_grants(int fd, unsigned mask) {
    std::vector<unsigned char> buf(4 + 8 * 64);
    for (;;) {
        ssize_t n = fgetxattr(fd, kAccessAcl, buf.data(), buf.size());
        if (n < 0 && errno == ERANGE) {
            ssize_t need = fgetxattr(fd, kAccessAcl, nullptr, 0);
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
            if ((tag == kAclUser || tag == kAclGroup) && (perm & mask)) return 1;
        }
        return 0;
    }
}
