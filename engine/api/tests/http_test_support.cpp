#include "http_test_support.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "api/api_transport.h"
#include "api/http_server.h"
#include "test_routes.h"

namespace apitest {

namespace {

struct LoopState {
    int listen_fd;
    nv_http_server *server = nullptr;
};

int setup(nv_api *api, void *arg)
{
    auto *st = static_cast<LoopState *>(arg);
    st->server = nv_http_server_new(nv_api_event_base(api));
    if (!st->server) return ENOMEM;
    nv_api_configure_http(api, st->server);
    return nv_http_server_listen_fd(st->server, st->listen_fd);
}

void cleanup(nv_api *, void *arg)
{
    auto *st = static_cast<LoopState *>(arg);
    nv_http_server_free(st->server);
}

bool admit(nv_api *, int, int, void *) { return true; }

} // namespace

void register_test_routes()
{
    static std::once_flag once;
    std::call_once(once, [] { ASSERT_EQ(test_routes_register(nullptr), 0); });
}

std::string Reply::header(const std::string &name) const
{
    for (const auto &h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    return "";
}

Server::Server(const nv_api_limits *limits)
{
    register_test_routes();
    char tmpl[] = "/tmp/nv-api-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/api.sock";
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, path_.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(fd, 64), 0);
    auto *st = new LoopState{fd};
    state_ = st;
    nv_api_limits l;
    nv_api_limits_default(&l);
    if (limits) l = *limits;
    nv_api_callbacks cb{setup, cleanup, admit, st};
    api_ = nv_api_start(&l, &cb);
    EXPECT_NE(api_, nullptr) << strerror(errno);
    test_routes_attach(api_);
}

Server::~Server()
{
    test_routes_detach();
    nv_api_stop(api_);
    test_routes_destroy();
    delete static_cast<LoopState *>(state_);
    unlink(path_.c_str());
    rmdir(dir_.c_str());
}

Client::Client(const std::string &path)
{
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, path.c_str());
    if (connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

Client::~Client()
{
    if (fd_ >= 0) close(fd_);
}

void Client::send(const std::string &bytes)
{
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += size_t(n);
    }
}

namespace {

/* Reads more bytes; false on close or time-out. */
bool fill(int fd, std::string &buf, int timeout_ms, bool *closed)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char tmp[65536];
    ssize_t n = recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) {
        *closed = true;
        return false;
    }
    buf.append(tmp, size_t(n));
    return true;
}

} // namespace

Reply Client::read(int timeout_ms)
{
    Reply r;
    bool closed = false;
    size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos)
        if (!fill(fd_, buffer_, timeout_ms, &closed)) return r;
    std::string head = buffer_.substr(0, head_end);
    buffer_.erase(0, head_end + 4);
    size_t line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    r.status = atoi(status_line.c_str() + 9);
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        size_t colon = line.find(':');
        r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        pos = e + 2;
    }
    if (r.header("Transfer-Encoding") == "chunked") {
        for (;;) {
            size_t e;
            while ((e = buffer_.find("\r\n")) == std::string::npos)
                if (!fill(fd_, buffer_, timeout_ms, &closed)) return r;
            size_t size = strtoul(buffer_.c_str(), nullptr, 16);
            while (buffer_.size() < e + 2 + size + 2)
                if (!fill(fd_, buffer_, timeout_ms, &closed)) return r;
            r.body += buffer_.substr(e + 2, size);
            buffer_.erase(0, e + 2 + size + 2);
            if (size == 0) break;
        }
    } else {
        size_t length = strtoul(r.header("Content-Length").c_str(), nullptr, 10);
        while (buffer_.size() < length)
            if (!fill(fd_, buffer_, timeout_ms, &closed)) return r;
        r.body = buffer_.substr(0, length);
        buffer_.erase(0, length);
    }
    if (buffer_.empty()) r.closed = closed_within(r.header("Connection") == "close" ? 2000 : 50);
    return r;
}

bool Client::closed_within(int timeout_ms)
{
    bool closed = false;
    while (!closed)
        if (!fill(fd_, buffer_, timeout_ms, &closed)) break;
    return closed;
}

std::string get(const std::string &target, const std::string &extra)
{
    return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}

} // namespace apitest
