#include "family_server.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "api/api_json.h"
#include "api/api_transport.h"
#include "api/history/api_history.h"
#include "api/http_server.h"

namespace famtest {

namespace {

std::atomic<nv_api_executor *> g_executor{nullptr};

struct loop_state {
    int listen_fd;
    nv_http_server *server = nullptr;
};

int setup(nv_api *api, void *arg)
{
    auto *st = static_cast<loop_state *>(arg);
    st->server = nv_http_server_new(nv_api_event_base(api));
    if (!st->server) return ENOMEM;
    nv_api_configure_http(api, st->server);
    return nv_http_server_listen_fd(st->server, st->listen_fd);
}

void cleanup(nv_api *, void *arg) { nv_http_server_free(static_cast<loop_state *>(arg)->server); }

bool admit(nv_api *, int, int, void *) { return true; }

} // namespace

nv_api_executor *current_executor() { return g_executor.load(); }

void register_families()
{
    static std::once_flag once;
    std::call_once(once, [] { ASSERT_EQ(nv_api_history_register(), 0); });
}

Server::Server(bool control_thread) : control_thread_(control_thread)
{
    register_families();
    signal(SIGPIPE, SIG_IGN); /* as the engine does: a client that left must not end the process */
    path_ = dir_.file("api.sock");
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, path_.c_str());
    EXPECT_EQ(bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(listen_fd_, 64), 0);
    auto *st = new loop_state{listen_fd_};
    server_ = st;
    nv_api_limits limits;
    nv_api_limits_default(&limits);
    nv_api_callbacks cb{setup, cleanup, admit, st};
    api_ = nv_api_start(&limits, &cb);
    EXPECT_NE(api_, nullptr) << strerror(errno);
    g_executor = nv_api_executor_create(api_);
    if (!control_thread_) return;
    /* poll, shutdown and destroy all run on the executor's owner thread */
    control_ = std::thread([this] {
        nv_api_executor *ex = g_executor.load();
        pollfd p{nv_api_executor_wake_fd(ex), POLLIN, 0};
        while (!stop_) {
            poll(&p, 1, 1);
            nv_api_executor_poll(ex, nv_api_executor_now_ms());
        }
        while (nv_api_executor_shutdown(ex, nv_api_executor_now_ms()) == EBUSY) poll(nullptr, 0, 1);
        shut_down_ = true;
        while (!loop_stopped_) poll(nullptr, 0, 1);
        nv_api_executor_destroy(g_executor.exchange(nullptr));
    });
}

Server::~Server()
{
    stop_ = true;
    if (control_thread_) {
        while (!shut_down_) poll(nullptr, 0, 1);
    } else {
        while (nv_api_executor_shutdown(g_executor, nv_api_executor_now_ms()) == EBUSY) poll(nullptr, 0, 1);
    }
    nv_api_stop(api_);
    if (control_thread_) {
        loop_stopped_ = true;
        control_.join();
    } else {
        nv_api_executor_destroy(g_executor.exchange(nullptr));
    }
    delete static_cast<loop_state *>(server_);
    close(listen_fd_);
    unlink(path_.c_str());
}

apitest::Reply Server::get(const std::string &target) { return exchange(apitest::get(target)); }

apitest::Reply Server::post(const std::string &target, const std::string &body)
{
    return exchange("POST " + target + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n" +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

apitest::Reply Server::exchange(const std::string &request)
{
    apitest::Client c(path_);
    c.send(request);
    if (!control_thread_) {
        nv_api_executor *ex = g_executor.load();
        pollfd p[2] = {{c.fd(), POLLIN, 0}, {nv_api_executor_wake_fd(ex), POLLIN, 0}};
        for (int waited = 0; waited < 20000 && !(p[0].revents & POLLIN); ++waited) {
            poll(p, 2, 1);
            nv_api_executor_poll(ex, nv_api_executor_now_ms());
        }
    }
    return c.read(20000);
}

envelope::envelope(const std::string &body)
{
    EXPECT_EQ(nv_api_json_decode(body.data(), body.size(), &root), 0) << body;
}

std::string envelope::code() const
{
    const cJSON *e = cJSON_GetObjectItemCaseSensitive(root, "error");
    const char *s = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(e, "code"));
    return s ? s : "";
}

std::string envelope::message() const
{
    const cJSON *e = cJSON_GetObjectItemCaseSensitive(root, "error");
    const char *s = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(e, "message"));
    return s ? s : "";
}

std::string print(const cJSON *value)
{
    if (!value) return "<none>";
    char *text = cJSON_PrintUnformatted(value);
    std::string s = text ? text : "";
    cJSON_free(text);
    return s;
}

} // namespace famtest
