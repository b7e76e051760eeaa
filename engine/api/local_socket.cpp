#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <new>

#include "api/api_local.h"


struct nv_api_local {
    int fd = -1;
    int dir_fd = -1;
    uid_t owner = 0;
    uid_t engine_uid = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    char path[NV_API_LOCAL_PATH_MAX + 1] = "";
    char leaf[NV_API_LOCAL_PATH_MAX + 1] = "";
    dev_t target_dev = 0;
    ino_t target_ino = 0;
    char target_leaf[NV_API_LOCAL_PATH_MAX + 1] = "";
};

namespace {

constexpr size_t kMaxPath = 4096;

bool bad_component(const char *p, size_t n)
{
    return n == 0 || (n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.');
}

int fail(int err)
{
    errno = err;
    return -1;
}

socklen_t unix_address(const char *path, sockaddr_un *addr)
{
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    size_t n = strlen(path);
    memcpy(addr->sun_path, path, n);
    return socklen_t(offsetof(sockaddr_un, sun_path) + n + 1);
}

bool same_socket(int dir_fd, const char *leaf, dev_t dev, ino_t ino, struct stat *st)
{
    return fstatat(dir_fd, leaf, st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st->st_mode) && st->st_dev == dev &&
           st->st_ino == ino;
}

int clear_stale(int dir_fd, const char *leaf, const char *path, uid_t owner)
{
    struct stat st;
    if (fstatat(dir_fd, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != owner) return fail(EEXIST);
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return -1;
    sockaddr_un addr;
    socklen_t len = unix_address(path, &addr);
    int rc = connect(probe, reinterpret_cast<sockaddr *>(&addr), len);
    int err = errno;
    close(probe);
    if (rc != 0 && err == ECONNREFUSED) {
        struct stat again;
        if (!same_socket(dir_fd, leaf, st.st_dev, st.st_ino, &again)) return fail(ESTALE);
        return unlinkat(dir_fd, leaf, 0);
    }
    return fail(EADDRINUSE);
}

int prepare(const char *path, uid_t owner, int backlog, bool clear, nv_api_local **out)
{
    *out = nullptr;
    if (!path) return fail(EINVAL);
    if (strlen(path) > NV_API_LOCAL_PATH_MAX) return fail(ENAMETOOLONG);
    if (owner == uid_t(-1) || backlog < 1 || backlog > 64) return fail(EINVAL);
    uid_t euid = geteuid();
    if (euid != 0 && owner != euid) return fail(EACCES);
    auto *l = new (std::nothrow) nv_api_local;
    if (!l) return fail(ENOMEM);
    l->owner = owner;
    l->engine_uid = euid;
    strcpy(l->path, path);
    int err = 0;
    struct stat st;
    l->dir_fd = nv_api_open_trusted_parent(path, euid, l->leaf, sizeof l->leaf);
    if (l->dir_fd < 0) err = errno;
    if (!err && fstat(l->dir_fd, &st) != 0) err = errno;
    if (!err && (st.st_uid != euid || (st.st_mode & 07777) != (owner == euid ? 0700u : 0711u))) err = EACCES;
    if (!err && clear && clear_stale(l->dir_fd, l->leaf, path, owner) != 0) err = errno;
    if (!err && (l->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) < 0) err = errno;
    sockaddr_un addr;
    socklen_t len = unix_address(path, &addr);
    if (!err && bind(l->fd, reinterpret_cast<sockaddr *>(&addr), len) != 0) err = errno;
    if (!err) {
        if (fstatat(l->dir_fd, l->leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != euid) {
            err = ESTALE;
        } else {
            l->dev = st.st_dev;
            l->ino = st.st_ino;
        }
    }
    if (!err && fchownat(l->dir_fd, l->leaf, owner, gid_t(-1), AT_SYMLINK_NOFOLLOW) != 0) err = errno;
    if (!err && fchmodat(l->dir_fd, l->leaf, 0600, 0) != 0) err = errno;
    if (!err) {
        if (!same_socket(l->dir_fd, l->leaf, l->dev, l->ino, &st)) err = ESTALE;
        else if (st.st_uid != owner || (st.st_mode & 07777) != 0600) err = EACCES;
    }
    if (!err && listen(l->fd, backlog) != 0) err = errno;
    if (err) {
        nv_api_local_destroy(&l);
        return fail(err);
    }
    *out = l;
    return 0;
}

} // namespace

int nv_api_open_trusted_parent(const char *path, uid_t uid, char *leaf, size_t size)
{
    if (!path || !leaf || path[0] != '/') return fail(EINVAL);
    size_t n = strlen(path);
    if (n > kMaxPath) return fail(ENAMETOOLONG);
    if (n == 1 || path[n - 1] == '/') return fail(EINVAL);
    for (const char *c = path + 1;;) {
        const char *slash = strchr(c, '/');
        size_t len = slash ? size_t(slash - c) : strlen(c);
        if (bad_component(c, len)) return fail(EINVAL);
        if (!slash) break;
        c = slash + 1;
    }
    int dir = open("/", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return -1;
    if (nv_api_directory_trusted(dir, uid) != 0) {
        int err = errno;
        close(dir);
        return fail(err);
    }
    const char *c = path + 1;
    for (;;) {
        const char *slash = strchr(c, '/');
        if (!slash) break;
        size_t len = size_t(slash - c);
        char name[256];
        if (len > 255) {
            close(dir);
            return fail(ENAMETOOLONG);
        }
        memcpy(name, c, len);
        name[len] = '\0';
        int next = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int err = errno;
        close(dir);
        if (next < 0) return fail(err);
        if (nv_api_directory_trusted(next, uid) != 0) {
            err = errno;
            close(next);
            return fail(err);
        }
        dir = next;
        c = slash + 1;
    }
    size_t len = strlen(c);
    if (len > 255 || len + 1 > size) {
        close(dir);
        return fail(ENAMETOOLONG);
    }
    memcpy(leaf, c, len + 1);
    return dir;
}

int nv_api_local_prepare(const char *path, uid_t owner, int backlog, nv_api_local **out)
{
    if (!out) return fail(EINVAL);
    return prepare(path, owner, backlog, true, out);
}

int nv_api_local_prepare_replacement(const nv_api_local *old, uid_t owner, int backlog, nv_api_local **out)
{
    if (!out) return fail(EINVAL);
    *out = nullptr;
    if (!old || old->engine_uid != geteuid() || old->ino == 0) return fail(EINVAL);
    struct stat st;
    if (!same_socket(old->dir_fd, old->leaf, old->dev, old->ino, &st)) return fail(ESTALE);
    size_t dir_len = strlen(old->path) - strlen(old->leaf);
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char r[8];
        int rnd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (rnd < 0) return -1;
        size_t got = 0;
        while (got < sizeof r) {
            ssize_t n = read(rnd, r + got, sizeof r - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(rnd);
                return fail(n == 0 ? EIO : errno);
            }
            got += size_t(n);
        }
        close(rnd);
        char leaf[32];
        snprintf(leaf, sizeof leaf, ".api-%02x%02x%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2], r[3], r[4], r[5],
                 r[6], r[7]);
        if (dir_len + strlen(leaf) > NV_API_LOCAL_PATH_MAX) return fail(ENAMETOOLONG);
        char path[NV_API_LOCAL_PATH_MAX + 1];
        memcpy(path, old->path, dir_len);
        strcpy(path + dir_len, leaf);
        nv_api_local *fresh = nullptr;
        if (prepare(path, owner, backlog, false, &fresh) == 0) {
            fresh->target_dev = old->dev;
            fresh->target_ino = old->ino;
            strcpy(fresh->target_leaf, old->leaf);
            *out = fresh;
            return 0;
        }
        if (errno != EADDRINUSE) return -1;
    }
    return fail(EADDRINUSE);
}

int nv_api_local_commit_replacement(nv_api_local *old, nv_api_local *fresh)
{
    if (!old || !fresh || old == fresh || fresh->target_ino != old->ino || fresh->target_dev != old->dev ||
        strcmp(fresh->target_leaf, old->leaf) != 0)
        return fail(EINVAL);
    struct stat a, b;
    if (fstat(old->dir_fd, &a) != 0 || fstat(fresh->dir_fd, &b) != 0) return -1;
    if (a.st_dev != b.st_dev || a.st_ino != b.st_ino) return fail(ESTALE);
    if (!same_socket(old->dir_fd, old->leaf, old->dev, old->ino, &a) ||
        !same_socket(fresh->dir_fd, fresh->leaf, fresh->dev, fresh->ino, &b))
        return fail(ESTALE);
    if (renameat(fresh->dir_fd, fresh->leaf, old->dir_fd, old->leaf) != 0) return -1;
    strcpy(fresh->path, old->path);
    strcpy(fresh->leaf, old->leaf);
    fresh->target_dev = 0;
    fresh->target_ino = 0;
    fresh->target_leaf[0] = '\0';
    return 0;
}

int nv_api_local_fd(const nv_api_local *l) { return l ? l->fd : -1; }

int nv_api_local_take_fd(nv_api_local *l)
{
    if (!l) return fail(EINVAL);
    int fd = l->fd;
    l->fd = -1;
    return fd;
}

const char *nv_api_local_path(const nv_api_local *l) { return l ? l->path : nullptr; }

int nv_api_local_destroy(nv_api_local **pl)
{
    if (!pl || !*pl) return 0;
    nv_api_local *l = *pl;
    *pl = nullptr;
    int rc = 0, err = 0;
    if (l->fd >= 0) close(l->fd);
    if (l->ino != 0 && l->dir_fd >= 0) {
        struct stat st;
        if (fstatat(l->dir_fd, l->leaf, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISSOCK(st.st_mode) && st.st_dev == l->dev && st.st_ino == l->ino &&
                unlinkat(l->dir_fd, l->leaf, 0) != 0) {
                rc = -1;
                err = errno;
            }
        } else if (errno != ENOENT) {
            rc = -1;
            err = errno;
        }
    }
    if (l->dir_fd >= 0) close(l->dir_fd);
    delete l;
    if (rc != 0) errno = err;
    return rc;
}

int nv_api_peer_uid(int fd, uid_t *out)
{
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return fail(EACCES);
    *out = cred.uid;
    return 0;
}

int nv_api_local_authorize(int fd, uid_t owner)
{
    uid_t euid = geteuid();
    if (owner == uid_t(-1) || (euid != 0 && owner != euid)) return fail(EACCES);
    uid_t peer;
    if (nv_api_peer_uid(fd, &peer) != 0) return -1;
    if (peer == owner || peer == euid || peer == 0) return 0;
    return fail(EACCES);
}

int nv_api_local_verify_service(int fd, uid_t uid)
{
    uid_t peer;
    if (nv_api_peer_uid(fd, &peer) != 0) return -1;
    return peer == uid ? 0 : fail(EACCES);
}
