#include <cerrno>
#include <cstring>
#include <ctime>

#include <poll.h>
#include <unistd.h>

#include "api/socket/connection.h"
#include "api/socket/report.h"

namespace nv_app_api {

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t deadline_after(int32_t timeout_ms) { return now_ms() + (timeout_ms < 0 ? 0 : timeout_ms); }

int wait_fd(int fd, short events, int64_t deadline_ms) {
    for (;;) {
        int64_t left = deadline_ms - now_ms();
        if (left < 0) left = 0;
        if (left > 60000) left = 60000;
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, int(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n > 0) {
            if (p.revents & POLLNVAL) {
                errno = EBADF;
                return -1;
            }
            return 1;
        }
        if (now_ms() >= deadline_ms) return 0;
    }
}

int32_t fill(nv_app_api_conn *conn, int64_t deadline_ms, char *err, std::size_t err_size) {
    if (conn->read_pos == conn->fill_level) conn->read_pos = conn->fill_level = 0;
    if (conn->fill_level == kReadBuffer) {
        if (conn->read_pos == 0)
            return report(NV_APP_API_TOO_LARGE, err, err_size, "response line exceeds the read buffer");
        std::memmove(conn->read_buffer, conn->read_buffer + conn->read_pos, conn->fill_level - conn->read_pos);
        conn->fill_level -= conn->read_pos;
        conn->read_pos = 0;
    }
    for (;;) {
        const ssize_t n = read(conn->socket, conn->read_buffer + conn->fill_level, kReadBuffer - conn->fill_level);
        if (n > 0) {
            conn->fill_level += std::size_t(n);
            return NV_APP_API_OK;
        }
        if (n == 0) return report(NV_APP_API_IO, err, err_size, "nv-dpi closed the connection");
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const int w = wait_fd(conn->socket, POLLIN, deadline_ms);
            if (w == 0) return report(NV_APP_API_TIMEOUT, err, err_size, "timed out waiting for nv-dpi");
            if (w < 0) return report(NV_APP_API_IO, err, err_size, "read response: %s", std::strerror(errno));
            continue;
        }
        return report(NV_APP_API_IO, err, err_size, "read response: %s", std::strerror(errno));
    }
}

}  // namespace nv_app_api
