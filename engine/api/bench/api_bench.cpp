/* Throughput and latency of the API over its Unix socket beside a bare libevent evhttp "hello"
 * server on the same kind of socket, plus connection churn, strict decoding speed and memory
 * with idle connections. Prints one table; run by hand, never by the tests. */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/listener.h>
#include <event2/thread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <malloc.h>
#include <unistd.h>

#include "../tests/http_test_support.h"
#include "api/api_json.h"

namespace {

using Clock = std::chrono::steady_clock;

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

/* Sends one request and reads one Content-Length answer; false on any fault. */
bool round_trip(int fd, const std::string &request, std::string &buf)
{
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return false;
    buf.clear();
    char tmp[16384];
    size_t head = std::string::npos, need = 0;
    for (;;) {
        ssize_t n = recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf.append(tmp, size_t(n));
        if (head == std::string::npos && (head = buf.find("\r\n\r\n")) != std::string::npos) {
            const char *cl = strcasestr(buf.c_str(), "Content-Length:");
            if (!cl) return false;
            need = head + 4 + strtoul(cl + 15, nullptr, 10);
        }
        if (head != std::string::npos && buf.size() >= need) return true;
    }
}

struct Result {
    double rps;
    double p50_us;
    double p99_us;
};

Result load(const std::string &path, const std::string &request, int clients, double seconds)
{
    std::atomic<bool> stop{false};
    std::vector<std::vector<double>> lat{size_t(clients)};
    std::vector<std::thread> threads;
    std::atomic<long> failures{0};
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            int fd = connect_unix(path);
            std::string buf;
            while (!stop && fd >= 0) {
                auto t0 = Clock::now();
                if (!round_trip(fd, request, buf)) {
                    ++failures;
                    close(fd);
                    fd = connect_unix(path);
                    continue;
                }
                lat[size_t(c)].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
            if (fd >= 0) close(fd);
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto &t : threads) t.join();
    std::vector<double> all;
    for (auto &v : lat) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    if (all.empty()) return {0, 0, 0};
    if (failures) fprintf(stderr, "  (%ld failed round trips)\n", failures.load());
    return {double(all.size()) / seconds, all[all.size() / 2], all[all.size() * 99 / 100]};
}

/* The anchor: libevent's own HTTP server answering "hello" on a Unix socket. */
struct EvhttpHello {
    std::string path;
    event_base *base = nullptr;
    std::thread thread;

    explicit EvhttpHello(const std::string &p) : path(p)
    {
        base = event_base_new();
        evhttp *http = evhttp_new(base);
        evhttp_set_gencb(
            http,
            [](evhttp_request *req, void *) {
                evbuffer *b = evbuffer_new();
                evbuffer_add(b, "hello", 5);
                evhttp_send_reply(req, 200, "OK", b);
                evbuffer_free(b);
            },
            nullptr);
        unlink(path.c_str());
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strcpy(a.sun_path, path.c_str());
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
            perror(path.c_str());
            abort();
        }
        evconnlistener *l = evconnlistener_new(base, nullptr, nullptr, LEV_OPT_CLOSE_ON_FREE, 0, fd);
        evhttp_bind_listener(http, l);
        thread = std::thread([this] { event_base_dispatch(base); });
    }
    ~EvhttpHello()
    {
        event_base_loopbreak(base);
        thread.join();
        unlink(path.c_str());
    }
};

/* Heap bytes in use (idle connections are far below the page granularity of the RSS). */
long heap_bytes() { return long(mallinfo2().uordblks); }

} // namespace

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? atof(argv[1]) : 2.0;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    evthread_use_pthreads(); /* the anchor's loop is broken from the main thread */
    printf("cores: %u\n", std::thread::hardware_concurrency());
    apitest::Server server;
    std::string anchor_path = server.path() + ".evhttp";
    EvhttpHello anchor(anchor_path);
    const std::string get = "GET /v1/config HTTP/1.1\r\nHost: localhost\r\n\r\n";
    const std::string call = "GET /v1/test/call HTTP/1.1\r\nHost: localhost\r\n\r\n";

    printf("%-22s %8s %12s %10s %10s\n", "server", "clients", "req/s", "p50 us", "p99 us");
    for (int clients : {1, 8, 32}) {
        Result ours = load(server.path(), get, clients, seconds);
        Result ev = load(anchor_path, get, clients, seconds);
        printf("%-22s %8d %12.0f %10.1f %10.1f\n", "api loop route", clients, ours.rps, ours.p50_us, ours.p99_us);
        printf("%-22s %8d %12.0f %10.1f %10.1f\n", "evhttp hello", clients, ev.rps, ev.p50_us, ev.p99_us);
        printf("%-22s %8d %12.2f\n", "ratio api/evhttp", clients, ours.rps / ev.rps);
    }
    for (int clients : {1, 2}) {
        Result job = load(server.path(), call, clients, seconds);
        printf("%-22s %8d %12.0f %10.1f %10.1f\n", "api call-job route", clients, job.rps, job.p50_us, job.p99_us);
    }

    /* connection churn: connect, one request, close */
    auto churn = [&](const std::string &path) {
        long n = 0;
        std::string buf;
        auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            int fd = connect_unix(path);
            if (fd >= 0 && round_trip(fd, get, buf)) ++n;
            if (fd >= 0) close(fd);
        }
        return double(n) / seconds;
    };
    double churn_ours = churn(server.path()), churn_ev = churn(anchor_path);
    printf("%-22s %12.0f conn/s (evhttp %0.f, ratio %.2f)\n", "churn accept+peer", churn_ours, churn_ev,
           churn_ours / churn_ev);

    /* strict decoding of a 1 MiB body against plain cJSON */
    /* a configuration-sized document: few tokens, long strings (the configuration routes' limit) */
    std::string body = "{";
    for (int i = 0; i < 4; ++i)
        body += (i ? ",\"part" : "\"part") + std::to_string(i) + "\":\"" + std::string(262000, 'v') + "\"";
    body += ",\"list\":[";
    for (int i = 0; i < 4000; ++i) body += i ? ",1.5" : "1.5";
    body += "]}";
    auto rate = [&](auto fn) {
        int rounds = 0;
        auto t0 = Clock::now();
        while (Clock::now() - t0 < std::chrono::duration<double>(seconds / 2)) {
            fn();
            ++rounds;
        }
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        return double(body.size()) * rounds / s / 1048576.0;
    };
    double strict = rate([&] {
        cJSON *t = nullptr;
        if (nv_api_json_decode_strings(body.data(), body.size(), 262144, &t) != 0) abort();
        cJSON_Delete(t);
    });
    double plain = rate([&] { cJSON_Delete(cJSON_ParseWithLength(body.data(), body.size())); });
    printf("%-22s %12.1f MB/s (cJSON alone %.1f MB/s)\n", "strict decode 1 MiB", strict, plain);

    /* memory held by 32 idle connections */
    long before = heap_bytes();
    std::vector<int> idle;
    for (int i = 0; i < 32; ++i) idle.push_back(connect_unix(server.path()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    long after = heap_bytes();
    printf("%-22s %12ld bytes of heap for 32 idle connections\n", "memory", after - before);
    for (int fd : idle) close(fd);
    return 0;
}
