#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include <poll.h>
#include <sys/socket.h>

#include "api/socket/connection.h"
#include "api/socket/report.h"
#include "api/socket/request_head.h"
#include "base/http_bytes.h"

using nv_app_api::report;

namespace {

constexpr std::size_t kMethodMax = 16;
constexpr std::size_t kTargetMax = 2048;
constexpr std::size_t kHeaderNameMax = 64;
constexpr std::size_t kHeaderLinesMax = 32;

constexpr const char *kReserved[] = {"host",    "content-length", "transfer-encoding", "connection", "upgrade", "te",
                                     "trailer", "expect",         "keep-alive"};

// The request head under construction in the caller's fixed area.
struct Head {
    char *bytes;
    std::size_t len = 0;

    bool append(const char *p, std::size_t n) {
        if (n > nv_app_api::kRequestHeadMax - len) return false;
        std::memcpy(bytes + len, p, n);
        len += n;
        return true;
    }
    bool append(const char *s) { return append(s, std::strlen(s)); }
};

int32_t too_long(char *err, std::size_t err_size) {
    return report(NV_APP_API_INVALID, err, err_size, "request head exceeds %d bytes", int(nv_app_api::kRequestHeadMax));
}

int32_t append_headers(Head &head, const char *headers, char *err, std::size_t err_size) {
    if (!headers) return NV_APP_API_OK;
    std::size_t lines = 0;
    for (const char *line = headers; *line;) {
        const char *lf = std::strchr(line, '\n');
        const std::size_t len = lf ? std::size_t(lf - line) : std::strlen(line);
        const char *next = lf ? lf + 1 : line + len;
        if (len == 0) {
            line = next;
            continue;
        }
        const char *colon = static_cast<const char *>(std::memchr(line, ':', len));
        const std::size_t name_len = colon ? std::size_t(colon - line) : 0;
        if (name_len < 1 || name_len > kHeaderNameMax || ++lines > kHeaderLinesMax)
            return report(NV_APP_API_INVALID, err, err_size, "invalid request header line");
        for (std::size_t i = 0; i < name_len; ++i)
            if (!http_token_char(static_cast<unsigned char>(line[i])))
                return report(NV_APP_API_INVALID, err, err_size, "invalid request header name");
        for (const char *reserved : kReserved)
            if (std::strlen(reserved) == name_len && strncasecmp(line, reserved, name_len) == 0)
                return report(NV_APP_API_INVALID, err, err_size, "request header %s is set by the transport", reserved);
        const char *value = colon + 1;
        const char *end = line + len;
        while (value < end && (*value == ' ' || *value == '\t')) ++value;
        for (const char *p = value; p < end; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            if (http_control_byte(c))
                return report(NV_APP_API_INVALID, err, err_size, "request header value has a control byte");
        }
        if (!head.append(line, name_len) || !head.append(": ") || !head.append(value, std::size_t(end - value)) ||
            !head.append("\r\n"))
            return too_long(err, err_size);
        line = next;
    }
    return NV_APP_API_OK;
}

int32_t write_all(int fd, const char *p, std::size_t n, int64_t deadline_ms, char *err, std::size_t err_size) {
    while (n > 0) {
        const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w > 0) {
            p += w;
            n -= std::size_t(w);
            continue;
        }
        if (w == 0) return report(NV_APP_API_IO, err, err_size, "send request: %s", "no progress");
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const int r = nv_app_api::wait_fd(fd, POLLOUT, deadline_ms);
            if (r == 0) return report(NV_APP_API_TIMEOUT, err, err_size, "timed out sending the request");
            if (r < 0) return report(NV_APP_API_IO, err, err_size, "send request: %s", std::strerror(errno));
            continue;
        }
        return report(NV_APP_API_IO, err, err_size, "send request: %s", std::strerror(errno));
    }
    return NV_APP_API_OK;
}

}  // namespace

namespace nv_app_api {

int32_t build_request_head(const char *method, const char *target, const char *headers, bool has_body,
                           bool body_present, std::size_t body_len, char *out, std::size_t *out_len, char *err,
                           std::size_t err_size) {
    const std::size_t method_len = method ? strnlen(method, kMethodMax + 1) : 0;
    bool method_ok = method_len >= 1 && method_len <= kMethodMax;
    for (std::size_t i = 0; method_ok && i < method_len; ++i) method_ok = method[i] >= 'A' && method[i] <= 'Z';
    if (!method_ok) return report(NV_APP_API_INVALID, err, err_size, "invalid request method");
    const std::size_t target_len = target ? strnlen(target, kTargetMax + 1) : 0;
    if (target_len < 1 || target_len > kTargetMax || target[0] != '/')
        return report(NV_APP_API_INVALID, err, err_size,
                      "the request target must be an absolute path of at most %d bytes", int(kTargetMax));
    for (std::size_t i = 0; i < target_len; ++i) {
        const auto c = static_cast<unsigned char>(target[i]);
        if (c < 0x21 || c > 0x7E || c == '#')
            return report(NV_APP_API_INVALID, err, err_size, "the request target has an invalid byte");
    }
    if (has_body && body_len > 0 && !body_present)
        return report(NV_APP_API_INVALID, err, err_size, "missing request body");

    Head head{out};
    if (!head.append(method, method_len) || !head.append(" ") || !head.append(target, target_len) ||
        !head.append(" HTTP/1.1\r\nHost: localhost\r\n"))
        return too_long(err, err_size);
    if (const int32_t rc = append_headers(head, headers, err, err_size); rc != NV_APP_API_OK) return rc;
    if (has_body) {
        char line[48];
        const int n = std::snprintf(line, sizeof line, "Content-Length: %zu\r\n", body_len);
        if (!head.append(line, std::size_t(n))) return too_long(err, err_size);
    }
    if (!head.append("Connection: close\r\n\r\n")) return too_long(err, err_size);
    *out_len = head.len;
    return NV_APP_API_OK;
}

}  // namespace nv_app_api

extern "C" int32_t nv_app_api_send(nv_app_api_conn *conn, const char *method, const char *target, const char *headers,
                                   const void *body, std::size_t body_len, int32_t has_body, int32_t timeout_ms,
                                   char *err, std::size_t err_size) {
    const int64_t deadline = nv_app_api::deadline_after(timeout_ms);
    if (!conn || conn->state != nv_app_api::kStateFresh)
        return report(NV_APP_API_INVALID, err, err_size, "the connection already carried a request");
    char head[nv_app_api::kRequestHeadMax];
    std::size_t head_len = 0;
    if (const int32_t rc = nv_app_api::build_request_head(method, target, headers, has_body != 0, body != nullptr,
                                                          body_len, head, &head_len, err, err_size);
        rc != NV_APP_API_OK)
        return rc;

    conn->state = nv_app_api::kStateHeadPending;
    int32_t rc = write_all(conn->socket, head, head_len, deadline, err, err_size);
    if (rc == NV_APP_API_OK && has_body && body_len > 0)
        rc = write_all(conn->socket, static_cast<const char *>(body), body_len, deadline, err, err_size);
    return rc;
}
