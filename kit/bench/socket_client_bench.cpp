// The engine socket client's costs: one whole request (connect, trust walk over 5 levels, peer
// check, framing, a 1 KiB body) against libcurl with a fresh handle per request; a 16 MiB body with
// Content-Length and in 4 KiB chunks against a bare read loop; and the CPU time of reading a
// 16 KiB head that arrives one byte per write.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/socket/nv_app_api.h"
#include "fixtures/scripted_engine.h"
#include "fixtures/socket_dir.h"

namespace {

using kit_fixtures::Script;
using kit_fixtures::ScriptedEngine;

// A socket folder five levels below the root, for the walk to climb.
struct Place {
    std::string why;
    std::optional<kit_fixtures::SocketDir> dir = kit_fixtures::SocketDir::make(&why);
    std::string folder;
    Place() {
        if (!dir) return;
        folder = dir->path();
        for (const char *level : {"a", "b", "c"}) {
            folder += std::string("/") + level;
            mkdir(folder.c_str(), 0700);
        }
    }
};

bool oneExchange(const std::string &path, std::size_t maxBytes, std::size_t *bytes = nullptr) {
    char err[512] = {};
    int32_t status = 0;
    nv_app_api_conn *c = nv_app_api_connect(path.c_str(), geteuid(), 5000, &status, err, sizeof err);
    if (!c) return false;
    bool ok =
        nv_app_api_send(c, "GET", "/v1/x", "Accept: application/json", nullptr, 0, 0, 5000, err, sizeof err) == 0 &&
        nv_app_api_read_head(c, 5000, err, sizeof err) == 0;
    void *data = nullptr;
    std::size_t len = 0;
    ok = ok && nv_app_api_read_body(c, maxBytes, 5000, &data, &len, err, sizeof err) == 0;
    if (bytes) *bytes = len;
    std::free(data);
    nv_app_api_close(c);
    return ok;
}

void BM_Request(benchmark::State &state) {
    Place place;
    if (!place.dir) return state.SkipWithError("no trusted socket folder");
    Script s;
    s.body = std::string(1024, 'x');
    ScriptedEngine engine(place.folder + "/e.sock", s);
    for (auto _ : state)
        if (!oneExchange(engine.path(), 1 << 20)) return state.SkipWithError("exchange failed");
}
BENCHMARK(BM_Request)->UseRealTime();

void BM_TrustWalk(benchmark::State &state) {
    Place place;
    if (!place.dir) return state.SkipWithError("no trusted socket folder");
    ScriptedEngine engine(place.folder + "/e.sock", Script{});
    char err[512];
    for (auto _ : state)
        benchmark::DoNotOptimize(nv_app_api_check_socket_path(engine.path().c_str(), geteuid(), err, sizeof err));
}
BENCHMARK(BM_TrustWalk);

std::size_t discard(char *, std::size_t size, std::size_t n, void *) { return size * n; }

void BM_CurlRequest(benchmark::State &state) {
    Place place;
    if (!place.dir) return state.SkipWithError("no trusted socket folder");
    Script s;
    s.body = std::string(1024, 'x');
    ScriptedEngine engine(place.folder + "/e.sock", s);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    for (auto _ : state) {
        CURL *curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_UNIX_SOCKET_PATH, engine.path().c_str());
        curl_easy_setopt(curl, CURLOPT_URL, "http://localhost/v1/x");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
        if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("curl failed");
        curl_easy_cleanup(curl);
    }
    curl_global_cleanup();
}
BENCHMARK(BM_CurlRequest)->UseRealTime();

void BM_Body16MiB(benchmark::State &state) {
    Place place;
    if (!place.dir) return state.SkipWithError("no trusted socket folder");
    Script s;
    s.body = std::string(16 << 20, 'b');
    s.framing = state.range(0) ? Script::Framing::chunked : Script::Framing::length;
    s.chunkSize = 4096;
    ScriptedEngine engine(place.folder + "/e.sock", s);
    for (auto _ : state) {
        std::size_t bytes = 0;
        if (!oneExchange(engine.path(), 32 << 20, &bytes) || bytes != s.body.size()) return state.SkipWithError("body");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * (16 << 20));
}
BENCHMARK(BM_Body16MiB)->Arg(0)->Arg(1)->ArgName("chunked")->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor: the same 16 MiB read with a bare read loop over a socket pair.
void BM_BareRead16MiB(benchmark::State &state) {
    const std::string body(16 << 20, 'b');
    for (auto _ : state) {
        int fds[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        std::thread writer([&] {
            std::size_t at = 0;
            while (at < body.size()) {
                const ssize_t n = write(fds[0], body.data() + at, body.size() - at);
                if (n <= 0) break;
                at += std::size_t(n);
            }
            close(fds[0]);
        });
        static char buf[65536];
        std::size_t total = 0;
        for (ssize_t n; (n = read(fds[1], buf, sizeof buf)) > 0;) total += std::size_t(n);
        writer.join();
        close(fds[1]);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * (16 << 20));
}
BENCHMARK(BM_BareRead16MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

double threadCPUSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The head window is scanned again from its start after each read.
void BM_Head16KiBOneBytePerWrite(benchmark::State &state) {
    Place place;
    if (!place.dir) return state.SkipWithError("no trusted socket folder");
    const std::string start = "HTTP/1.1 204 No Content\r\nX-Pad: ";
    Script s;
    s.raw = start + std::string(16384 - start.size() - 4, 'p') + "\r\n\r\n";
    s.bytesPerWrite = 1;
    ScriptedEngine engine(place.folder + "/e.sock", s);
    double cpu = 0;
    for (auto _ : state) {
        char err[512] = {};
        int32_t status = 0;
        nv_app_api_conn *c = nv_app_api_connect(engine.path().c_str(), geteuid(), 5000, &status, err, sizeof err);
        nv_app_api_send(c, "GET", "/", nullptr, nullptr, 0, 0, 5000, err, sizeof err);
        const double before = threadCPUSeconds();
        if (nv_app_api_read_head(c, 10000, err, sizeof err) != 0) state.SkipWithError(err);
        cpu += threadCPUSeconds() - before;
        nv_app_api_close(c);
    }
    state.counters["reader_cpu_ms"] = benchmark::Counter(cpu * 1000 / double(state.iterations()));
}
BENCHMARK(BM_Head16KiBOneBytePerWrite)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
