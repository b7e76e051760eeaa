/* Test-only server: the API loop on a local socket (and optionally a plain loopback TCP
 * listener, whose connections stay TLS-pending), the test routes and a control thread.
 * Prints "ready" when serving and stops on SIGTERM or SIGINT. Not installed. */
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "api/api_local.h"
#include "api/api_transport.h"
#include "api/http_server.h"
#include "test_routes.h"

namespace {

struct Options {
    std::string socket_path;
    uid_t owner = geteuid();
    int tcp_port = 0;
    nv_api_limits limits;
};

struct Serving {
    Options *options;
    int local_fd;
    int tcp_fd;
    nv_http_server *server = nullptr;
};

int setup(nv_api *api, void *arg)
{
    auto *s = static_cast<Serving *>(arg);
    s->server = nv_http_server_new(nv_api_event_base(api));
    if (!s->server) return ENOMEM;
    nv_api_configure_http(api, s->server);
    int rc = nv_http_server_listen_fd(s->server, s->local_fd);
    if (rc == 0 && s->tcp_fd >= 0) rc = nv_http_server_listen_fd(s->server, s->tcp_fd);
    return rc;
}

void cleanup(nv_api *, void *arg) { nv_http_server_free(static_cast<Serving *>(arg)->server); }

bool admit(nv_api *, int fd, int family, void *arg)
{
    if (family != AF_UNIX) return true;
    return nv_api_local_authorize(fd, static_cast<Serving *>(arg)->options->owner) == 0;
}

int tcp_listener(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool parse(int argc, char **argv, Options *o)
{
    nv_api_limits_default(&o->limits);
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        unsigned long v = strtoul(argv[i + 1], nullptr, 10);
        if (k == "--socket") o->socket_path = argv[i + 1];
        else if (k == "--owner") o->owner = uid_t(v);
        else if (k == "--tcp") o->tcp_port = int(v);
        else if (k == "--header-ms") o->limits.header_ms = uint32_t(v);
        else if (k == "--stall-ms") o->limits.output_stall_ms = uint32_t(v);
        else if (k == "--max-connections") o->limits.max_connections = v;
        else return false;
    }
    return !o->socket_path.empty();
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse(argc, argv, &options)) {
        fprintf(stderr, "usage: nv-api-test-server --socket PATH [--owner UID] [--tcp PORT] [--header-ms N] "
                        "[--stall-ms N] [--max-connections N]\n");
        return 2;
    }
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    int rc = test_routes_register(nullptr);
    if (rc != 0) {
        fprintf(stderr, "routes: %s\n", strerror(rc));
        return 1;
    }
    nv_api_local *local = nullptr;
    if (nv_api_local_prepare(options.socket_path.c_str(), options.owner, 16, &local) != 0) {
        fprintf(stderr, "local: %s\n", strerror(errno));
        return 1;
    }
    Serving serving{&options, nv_api_local_take_fd(local), -1};
    if (options.tcp_port && (serving.tcp_fd = tcp_listener(options.tcp_port)) < 0) {
        fprintf(stderr, "tcp: %s\n", strerror(errno));
        return 1;
    }
    nv_api_callbacks callbacks{setup, cleanup, admit, &serving};
    nv_api *api = nv_api_start(&options.limits, &callbacks);
    if (!api) {
        fprintf(stderr, "start: %s\n", strerror(errno));
        return 1;
    }
    test_routes_attach(api);
    printf("ready\n");
    fflush(stdout);
    int sig;
    sigwait(&stop_signals, &sig);
    test_routes_detach();
    nv_api_stop(api);
    test_routes_destroy();
    nv_api_local_destroy(&local);
    return 0;
}
