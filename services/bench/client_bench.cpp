// Engine API client costs against bare baselines on the same loopback server:
// requests on a shared client versus a bare keep-alive loop, a checked new connection
// (walk at depth 10, connect, peer check) versus a bare connect, and envelope decoding
// and catalogue walks versus a plain parse.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "bench_server.h"
#include "client/client.h"
#include "client/socket_check.h"

using namespace nv;

namespace {

struct Setup {
  std::string dir = bench::private_dir();
  std::string deep_socket;
  std::unique_ptr<bench::BenchServer> server;
  std::unique_ptr<bench::BenchServer> deep_server;
  std::unique_ptr<client::Client> client;

  Setup() {
    server = std::make_unique<bench::BenchServer>(dir + "/api.sock", 10000);
    std::string deep = dir;
    for (int i = 0; i < 9; ++i) {
      deep += "/d" + std::to_string(i);
      mkdir(deep.c_str(), 0700);
    }
    deep_socket = deep + "/api.sock";  // the walk opens 10 directories below the root
    deep_server = std::make_unique<bench::BenchServer>(deep_socket, 0);
    client::ClientOptions opts;
    opts.Socket = dir + "/api.sock";
    auto c = client::Client::New(opts);
    client = std::move(*c);
    if (base::Error e = client->Connect()) throw std::runtime_error(e.message());
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void report_latency(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = benchmark::Counter(us[us.size() / 2], benchmark::Counter::kAvgThreads);
  state.counters["p99_us"] = benchmark::Counter(us[us.size() * 99 / 100], benchmark::Counter::kAvgThreads);
  state.counters["req_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ClientCapabilities(benchmark::State& state) {
  client::Client& c = *setup().client;
  base::Context ctx = base::Context::background();
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto caps = c.Capabilities(ctx);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (!caps) state.SkipWithError(caps.error().message().c_str());
  }
  report_latency(state, us);
}
BENCHMARK(BM_ClientCapabilities)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

void BM_BareKeepAlive(benchmark::State& state) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, (setup().dir + "/api.sock").c_str(), sizeof addr.sun_path - 1);
  connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  std::string scratch;
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (!bench::raw_get(fd, "/v1/capabilities", scratch)) state.SkipWithError("raw request failed");
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  close(fd);
  report_latency(state, us);
}
BENCHMARK(BM_BareKeepAlive)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

void BM_CheckedConnectDepth10(benchmark::State& state) {
  base::Context ctx = base::Context::background();
  for (auto _ : state) {
    auto fd = client::dialUnix(ctx, setup().deep_socket, std::nullopt);
    if (!fd) state.SkipWithError(fd.error().message().c_str());
  }
}
BENCHMARK(BM_CheckedConnectDepth10);

void BM_BareConnect(benchmark::State& state) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, setup().deep_socket.c_str(), sizeof addr.sun_path - 1);
  for (auto _ : state) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) state.SkipWithError("connect");
    close(fd);
  }
}
BENCHMARK(BM_BareConnect);

// A 1 MiB envelope of catalogue items.
const std::string& big_envelope() {
  static const std::string body = [] {
    std::string items;
    for (int i = 0; items.size() < 1040000; ++i) {
      if (i) items += ',';
      items += R"({"id":")" + std::to_string(i) + R"(","name":"Application","slug":"app","origin":"bundle",)"
               R"("state":"active","categories":[{"slug":"web","label":"Web"}],"metadata":{"vendor":"V"}})";
    }
    std::string b = R"({"request_id":"0123456789abcdef0123456789abcdef","engine_instance":"e","data":{"items":[)" + items + "]}}";
    b.append(1048576 - b.size(), ' ');
    return b;
  }();
  return body;
}

void BM_DecodeEnvelope1MiB(benchmark::State& state) {
  client::Headers headers;
  headers.add("Content-Type", "application/json");
  for (auto _ : state) {
    auto env = client::decodeEnvelope(200, headers, big_envelope(), "0123456789abcdef0123456789abcdef");
    if (!env) state.SkipWithError(env.error().message().c_str());
    benchmark::DoNotOptimize(env);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * big_envelope().size()));
}
BENCHMARK(BM_DecodeEnvelope1MiB);

void BM_NlohmannParse1MiB(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(big_envelope()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * big_envelope().size()));
}
BENCHMARK(BM_NlohmannParse1MiB);

void BM_CatalogueWalk10k(benchmark::State& state) {
  base::Context ctx = base::Context::background();
  for (auto _ : state) {
    auto all = setup().client->CatalogueAll(ctx, 500);
    if (!all || all->Items.size() != 10000) state.SkipWithError(all ? "short walk" : all.error().message().c_str());
  }
}
BENCHMARK(BM_CatalogueWalk10k)->Unit(benchmark::kMillisecond);

}  // namespace
