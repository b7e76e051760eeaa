/* Server-sent events through the API's stream layer beside the same bytes written to a plain
 * Unix socket pair: events per second, MB/s and their ratio for a few event sizes. Each event
 * is written from the previous one's drained hook, as the streaming routes do. Prints one
 * table; run by hand, never by the tests. */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "../tests/http_test_support.h"
#include "api/api_json.h"
#include "api/api_sse.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Writer {
    nv_api_sse sse{};
    std::string data;
    uint64_t left = 0;
    uint64_t sent = 0;
    char id[24];
};

void write_next(nv_api_sse *sse, void *argument)
{
    auto *w = static_cast<Writer *>(argument);
    if (w->left == 0) {
        nv_api_request *request = sse->request;
        nv_api_sse_close(sse);
        nv_api_request_release(request);
        delete w;
        return;
    }
    snprintf(w->id, sizeof w->id, "1:%llu", static_cast<unsigned long long>(++w->sent));
    if (nv_api_sse_event(sse, w->id, "snapshot_chunk", w->data.data(), w->data.size()) != 0) {
        nv_api_request *request = sse->request;
        nv_api_sse_abort(sse);
        nv_api_request_release(request);
        delete w;
        return;
    }
    --w->left;
}

void cancelled(nv_api_request *request, void *argument)
{
    nv_api_request_release(request);
    delete static_cast<Writer *>(argument);
}

/* GET /v1/bench/sse?bytes=&count= */
void sse_route(nv_api_request *request, void *)
{
    uint64_t bytes = 0, count = 0;
    nv_api_u64_parse(nv_api_request_query(request, "bytes"), &bytes);
    nv_api_u64_parse(nv_api_request_query(request, "count"), &count);
    auto *w = new Writer;
    w->data.assign(bytes, 'x');
    w->left = count;
    nv_api_request_hooks hooks{nullptr, cancelled};
    nv_api_request_set_hooks(request, &hooks, w);
    static const nv_api_sse_hooks sse_hooks{write_next, nullptr};
    if (!nv_api_sse_start(&w->sse, request, &sse_hooks, w)) {
        nv_api_request_release(request);
        delete w;
    }
}

int connect_unix(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Bytes read until the peer closes. */
uint64_t drain(int fd)
{
    static char buf[1 << 20];
    uint64_t total = 0;
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return total;
        total += uint64_t(n);
    }
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

/* The same event bytes written by a thread to one end of a socket pair, one send per event. */
double plain_seconds(size_t bytes, uint64_t count, uint64_t *received)
{
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    std::string event = "id: 1:1000000\nevent: snapshot_chunk\ndata: " + std::string(bytes, 'x') + "\n\n";
    auto start = Clock::now();
    std::thread writer([&] {
        for (uint64_t i = 0; i < count; ++i) {
            size_t off = 0;
            while (off < event.size()) {
                ssize_t n = send(sv[0], event.data() + off, event.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += size_t(n);
            }
        }
        close(sv[0]);
    });
    *received = drain(sv[1]);
    writer.join();
    close(sv[1]);
    return seconds_since(start);
}

} // namespace

int main()
{
    static const char *const query[] = {"bytes", "count", nullptr};
    static const nv_api_route route{NV_API_GET, "/v1/bench/sse", NV_API_BODY_NONE, 0, query, 2000, sse_route,
                                    nullptr};
    if (nv_api_route_register(&route) != 0) return 1;
    apitest::Server server;
    printf("%-10s %12s %10s %12s %10s %8s\n", "event", "sse ev/s", "sse MB/s", "plain ev/s", "plain MB/s", "ratio");
    for (size_t bytes : {256u, 4096u, 65536u, 1048576u}) {
        uint64_t count = std::max<uint64_t>(64, (512ull << 20) / (bytes + 64) / 4);
        int fd = connect_unix(server.path());
        std::string request = "GET /v1/bench/sse?bytes=" + std::to_string(bytes) + "&count=" + std::to_string(count) +
                              " HTTP/1.1\r\nHost: localhost\r\n\r\n";
        auto start = Clock::now();
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        uint64_t got = drain(fd);
        double sse = seconds_since(start);
        close(fd);
        uint64_t plain_got = 0;
        double plain = plain_seconds(bytes, count, &plain_got);
        printf("%-10zu %12.0f %10.1f %12.0f %10.1f %8.2f\n", bytes, count / sse, got / sse / 1e6, count / plain,
               plain_got / plain / 1e6, (got / sse) / (plain_got / plain));
    }
    return 0;
}
