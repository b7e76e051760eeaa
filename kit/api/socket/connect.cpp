#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "api/socket/connection.h"
#include "api/socket/report.h"

using nv_app_api::report;

namespace {

constexpr std::size_t kSocketPathMax = 103;

// Sleeps until the deadline or for ms, whichever comes first; false when abort_fd turned readable.
bool back_off(int abort_fd, int ms, int64_t deadline_ms) {
    const int64_t left = deadline_ms - nv_app_api::now_ms();
    const int wait = int(left < ms ? (left < 0 ? 0 : left) : ms);
    pollfd p{abort_fd, POLLIN, 0};
    for (;;) {
        const int n = poll(&p, abort_fd >= 0 ? 1 : 0, wait);
        if (n < 0 && errno == EINTR) continue;
        return n <= 0;
    }
}

// A Unix socket's connect either completes or, with the listener's backlog full, fails with
// EAGAIN at once; it is tried again with a short back-off until the deadline.
int connect_until(int fd, const sockaddr_un &addr, int abort_fd, int64_t deadline_ms) {
    int delay = 1;
    for (;;) {
        if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0) return 0;
        if (errno == EINPROGRESS) {
            const int w = nv_app_api::wait_fd(fd, POLLOUT, deadline_ms);
            if (w == 0) return ETIMEDOUT;
            if (w < 0) return errno;
            int error = 0;
            socklen_t len = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
            return error;
        }
        if (errno != EAGAIN && errno != EINTR) return errno;
        if (nv_app_api::now_ms() >= deadline_ms) return ETIMEDOUT;
        if (!back_off(abort_fd, delay, deadline_ms)) return ECANCELED;
        delay = delay * 2 > 10 ? 10 : delay * 2;
    }
}

}  // namespace

extern "C" nv_app_api_conn *nv_app_api_connect_abortable(const char *socket_path, uint32_t service_uid,
                                                         int32_t timeout_ms, int abort_fd, int32_t *status_out,
                                                         char *err, std::size_t err_size) {
    const int64_t deadline = nv_app_api::deadline_after(timeout_ms);
    int32_t rc = nv_app_api_check_socket_path(socket_path, service_uid, err, err_size);
    if (status_out) *status_out = rc;
    if (rc != NV_APP_API_OK) return nullptr;
    const auto fail = [&](int fd, int32_t code) -> nv_app_api_conn * {
        if (fd >= 0) close(fd);
        if (status_out) *status_out = code;
        return nullptr;
    };
    const std::size_t len = std::strlen(socket_path);
    if (len > kSocketPathMax)
        return fail(-1, report(NV_APP_API_INVALID, err, err_size, "socket path %s exceeds %zu bytes", socket_path,
                               kSocketPathMax));

    // Linux has no per-socket SIGPIPE switch: every send passes MSG_NOSIGNAL instead.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(-1, report(NV_APP_API_IO, err, err_size, "create socket: %s", std::strerror(errno)));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket_path, len);
    if (const int error = connect_until(fd, addr, abort_fd, deadline); error != 0)
        return fail(
            fd, report(NV_APP_API_UNAVAILABLE, err, err_size, "connect to %s: %s", socket_path, std::strerror(error)));
    if ((rc = nv_app_api_verify_peer(fd, service_uid, err, err_size)) != NV_APP_API_OK) return fail(fd, rc);

    auto *conn = static_cast<nv_app_api_conn *>(std::calloc(1, sizeof(nv_app_api_conn)));
    if (!conn) return fail(fd, report(NV_APP_API_NO_MEMORY, err, err_size, "out of memory"));
    conn->socket = fd;
    conn->state = nv_app_api::kStateFresh;
    if (status_out) *status_out = NV_APP_API_OK;
    return conn;
}

extern "C" nv_app_api_conn *nv_app_api_connect(const char *socket_path, uint32_t service_uid, int32_t timeout_ms,
                                               int32_t *status_out, char *err, std::size_t err_size) {
    return nv_app_api_connect_abortable(socket_path, service_uid, timeout_ms, -1, status_out, err, err_size);
}

extern "C" int32_t nv_app_api_abort(nv_app_api_conn *conn) {
    if (!conn) return 0;
    return shutdown(conn->socket, SHUT_RDWR);
}

extern "C" void nv_app_api_close(nv_app_api_conn *conn) {
    if (!conn) return;
    if (conn->socket >= 0) close(conn->socket);
    std::free(conn);
}
