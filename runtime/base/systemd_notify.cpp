#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "nv/nv_systemd.h"

namespace {

/* Longest accepted socket path, in bytes, is one less than this. */
constexpr size_t kMaxNotifyPath = 105;
constexpr size_t kStatusBuffer = 256;
constexpr size_t kTimeoutBuffer = 64;

int send_notify(const char *text) {
    const char *path = std::getenv("NOTIFY_SOCKET");
    if (path == nullptr || path[0] == '\0') return 1;
    size_t path_len = std::strlen(path);
    if (path_len >= kMaxNotifyPath) {
        errno = ENAMETOOLONG;
        return -1;
    }

    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;

    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path, path_len);
    /* "@name" is an abstract socket: a leading 0 byte, then the name. */
    if (path[0] == '@') addr.sun_path[0] = '\0';
    auto addr_len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + path_len);

    struct iovec iov;
    iov.iov_base = const_cast<char *>(text);
    iov.iov_len = std::strlen(text);
    struct msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_name = &addr;
    msg.msg_namelen = addr_len;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;

    ssize_t sent = sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    int send_errno = errno;
    close(fd);
    if (sent < 0) {
        errno = send_errno;
        return -1;
    }
    return 0;
}

int send_with_status(const char *head, const char *status) {
    if (status == nullptr) return send_notify(head);
    char text[kStatusBuffer];
    std::snprintf(text, sizeof text, "%s\nSTATUS=%s", head, status);
    return send_notify(text);
}

/* A whole-text unsigned decimal number: digits only, no sign, no spaces, no overflow. */
bool parse_decimal(const char *text, unsigned long long *out) {
    if (text == nullptr || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') return false;
    *out = v;
    return true;
}

} /* namespace */

int nv_systemd_notify_ready(const char *status) { return send_with_status("READY=1", status); }

int nv_systemd_notify_watchdog(const char *status) { return send_with_status("WATCHDOG=1", status); }

int nv_systemd_notify_status(const char *status) {
    if (status == nullptr) return 1;
    char text[kStatusBuffer];
    std::snprintf(text, sizeof text, "STATUS=%s", status);
    return send_notify(text);
}

int nv_systemd_notify_stopping(void) { return send_notify("STOPPING=1"); }

int nv_systemd_notify_extend_timeout(uint64_t microseconds) {
    char text[kTimeoutBuffer];
    std::snprintf(text, sizeof text, "EXTEND_TIMEOUT_USEC=%llu", static_cast<unsigned long long>(microseconds));
    return send_notify(text);
}

int nv_systemd_watchdog_interval_ms(uint64_t *out_ms) {
    if (out_ms == nullptr) return -1;
    const char *pid_text = std::getenv("WATCHDOG_PID");
    if (pid_text != nullptr && pid_text[0] != '\0') {
        unsigned long long pid = 0;
        if (!parse_decimal(pid_text, &pid) || pid < 1 || pid != static_cast<unsigned long long>(getpid())) return -1;
    }
    unsigned long long usec = 0;
    if (!parse_decimal(std::getenv("WATCHDOG_USEC"), &usec) || usec == 0) return -1;
    *out_ms = usec < 2000 ? 1 : usec / 2000;
    return 0;
}
