#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/api_local.h"
#include "api/tls/api_tls.h"
#include "base/posix_acl.h"

namespace {

constexpr unsigned kAclRead = 4;
constexpr unsigned kAclWrite = 2;

int fail(int fd, int err)
{
    if (fd >= 0) close(fd);
    errno = err;
    return -1;
}

} // namespace

int nv_api_tls_read_file(const char *path, bool secret, char **text, size_t *length)
{
    *text = nullptr;
    *length = 0;
    char leaf[256];
    int dir = nv_api_open_trusted_parent(path, geteuid(), leaf, sizeof leaf);
    if (dir < 0) return -1;
    int fd = openat(dir, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    int err = errno;
    close(dir);
    if (fd < 0) return fail(-1, err);

    struct stat st;
    if (fstat(fd, &st) != 0) return fail(fd, errno);
    mode_t bits = st.st_mode & 07777;
    if (!S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid()) || (bits & (S_IWGRP | S_IWOTH)) ||
        (secret && bits != 0600 && bits != 0400) || st.st_size < 1 || st.st_size > NV_API_TLS_FILE_MAX)
        return fail(fd, EINVAL);
    /* A named user or group entry can add a writer, or a reader of the key, that the mode
     * bits do not show. */
    int acl = nv_acl_named_grants(fd, secret ? (kAclRead | kAclWrite) : kAclWrite);
    if (acl != 0) return fail(fd, EINVAL);

    size_t size = size_t(st.st_size);
    char *buf = static_cast<char *>(malloc(size + 1));
    if (!buf) return fail(fd, ENOMEM);
    size_t have = 0;
    bool ok = true;
    while (ok && have < size) {
        ssize_t n = read(fd, buf + have, size - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else have += size_t(n);
    }
    char extra;
    ssize_t more;
    do more = read(fd, &extra, 1);
    while (more < 0 && errno == EINTR);
    close(fd);
    if (!ok || more != 0 || memchr(buf, '\0', size)) {
        nv_api_tls_file_free(buf, size, secret);
        errno = EINVAL;
        return -1;
    }
    buf[size] = '\0';
    *text = buf;
    *length = size;
    return 0;
}

void nv_api_tls_file_free(char *text, size_t length, bool secret)
{
    if (!text) return;
    if (secret) OPENSSL_cleanse(text, length + 1);
    free(text);
}
