// A checked mutual-TLS connection (TCP connect, TLS 1.3 handshake with the client
// certificate, the version, resumption and protocol checks) against `openssl s_server`
// on loopback. Compare with `openssl s_time -new` against the same server (the
// benchmark prints the command line).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "bench_server.h"
#include "client/https_endpoint.h"
#include "scripted_server.h"

using namespace nv;

namespace {

struct TlsSetup {
  std::string dir = bench::private_dir();
  testing::TestPKI pki{dir};
  int port = 20000 + static_cast<int>(getpid() % 20000);
  pid_t server = -1;
  std::shared_ptr<const client::HttpsEndpoint> endpoint;

  TlsSetup() {
    std::string accept = "127.0.0.1:" + std::to_string(port);
    server = fork();
    if (server == 0) {
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      execlp("openssl", "openssl", "s_server", "-quiet", "-accept", accept.c_str(), "-tls1_3", "-Verify", "1",
             "-CAfile", pki.ca.c_str(), "-cert", pki.server_cert.c_str(), "-key", pki.server_key.c_str(),
             "-no_ticket", nullptr);
      _exit(127);
    }
    auto ep = client::newHTTPSEndpoint("https://" + accept, pki.client_cert, pki.client_key, pki.ca, "");
    if (!ep) throw std::runtime_error(ep.error().message());
    endpoint = *ep;
    // The server takes a moment to listen.
    for (int i = 0; i < 100 && !endpoint->connect_tcp(base::Context::background()).ok(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::fprintf(stderr, "baseline: openssl s_time -connect %s -new -time 5 -cert %s -key %s -CAfile %s\n",
                 accept.c_str(), pki.client_cert.c_str(), pki.client_key.c_str(), pki.ca.c_str());
  }
  ~TlsSetup() {
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
  }
};

TlsSetup& tls() {
  static TlsSetup s;
  return s;
}

void BM_MutualTLSConnect(benchmark::State& state) {
  base::Context ctx = base::Context::background();
  for (auto _ : state) {
    auto conn = tls().endpoint->dial(ctx);
    if (!conn) {
      state.SkipWithError(conn.error().message().c_str());
      break;
    }
    SSL_shutdown(conn->ssl.get());
  }
  state.counters["conn_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MutualTLSConnect)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
