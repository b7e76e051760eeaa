// Policy package costs against bare baselines: one compiler run of a no-op child versus
// a bare posix_spawn and waitpid of /bin/true; capturing output through the runner
// versus a plain read loop on the same child's pipe; a publication that polls 140 times
// against an in-process engine; and a 200-rule build with the real nrc, split into the
// time nrc itself takes and the time spent in the package.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_engine.h"
#include "nvpolicy/compiler.h"
#include "nvpolicy/publisher.h"
#include "nvpolicy/vocabulary.h"
#include "scripted_nrc.h"

extern char** environ;

using namespace nv;
using namespace nv::nvpolicy;

namespace {

// Spawns argv with its output on a pipe, reads the pipe to its end and waits.
size_t bare_run(const std::vector<std::string>& args, bool read_output) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, p[1], 1);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(p[1]);
  size_t total = 0;
  static char buf[65536];
  if (read_output)
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) total += static_cast<size_t>(n);
  ::close(p[0]);
  ::waitpid(pid, nullptr, 0);
  return total;
}

void BM_InvokeNoOpChild(benchmark::State& state) {
  Compiler c;
  c.Path = "/bin/true";
  for (auto _ : state) benchmark::DoNotOptimize(c.invoke("compat", {}));
}
BENCHMARK(BM_InvokeNoOpChild)->UseRealTime();

void BM_BareSpawnWaitTrue(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bare_run({"/bin/true"}, false));
}
BENCHMARK(BM_BareSpawnWaitTrue)->UseRealTime();

void BM_InvokeCapture(benchmark::State& state) {
  Compiler c;
  c.Path = "/usr/bin/head";
  const std::string bytes = std::to_string(state.range(0));
  for (auto _ : state) {
    Invocation inv = c.invoke("build", {"-c", bytes, "/dev/zero"});
    if (inv.Err || inv.Stdout.size() != static_cast<size_t>(state.range(0))) state.SkipWithError("capture failed");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InvokeCapture)->Arg(65536)->Arg(1 << 20)->Arg(4 << 20)->UseRealTime();

void BM_PlainReadLoop(benchmark::State& state) {
  const std::string bytes = std::to_string(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(bare_run({"/usr/bin/head", "-c", bytes, "/dev/zero"}, true));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainReadLoop)->Arg(65536)->Arg(1 << 20)->Arg(4 << 20)->UseRealTime();

void BM_PublishPolling140(benchmark::State& state) {
  const std::string artifact(4096, 'a');
  const std::string digest = sha256_hex(artifact);
  for (auto _ : state) {
    nvtest::FakeAPI api;
    nvtest::MemoryStore store;
    api.sends.push_back(nvtest::accepted(nvtest::transaction("preparing", "publish", digest)));
    api.reads = {nvtest::transaction("preparing", "publish", digest)};
    Publisher p;
    p.API = &api;
    p.Store = &store;
    p.Sleep = [](base::Duration) {};
    p.Now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1797537600)); };
    p.MintTransactionID = []() -> base::Result<std::string> { return nvtest::kTxID; };
    auto [r, err] = p.Publish(base::Context::background(), artifact, "", "", {}, false);
    if (!r || r->Outcome != kPending || api.transaction_reads != 140) state.SkipWithError("unexpected outcome");
  }
}
BENCHMARK(BM_PublishPolling140);

std::string two_hundred_rules() {
  std::string src = "norruby 1.4\n\npolicy_chain \"edge\" do\n  position 1\n  mode :first_match\nend\n";
  for (int i = 1; i <= 200; ++i)
    src += "\npolicy \"rule-" + std::to_string(i) + "\" do\n  chain :edge, position: " + std::to_string(i) +
           "\n  where { flow.app == \"acme-video\" && flow.dst_port == " + std::to_string(1000 + i) +
           " }\n  action :drop\nend\n";
  return src;
}

Vocabulary bench_vocabulary() {
  Vocabulary v;
  v.SourceBundleID = "00c0ffee12345678";
  v.Apps = {{1, "Acme Video", "acme-video", "video", "Acme"}};
  v.Ceilings = {32, 512, 16, 4, 256, 256, 0};
  return v;
}

// The whole Build: snapshot, vocabulary, nrc build, checks, nrc verify, checks.
void BM_Build200RulesPackage(benchmark::State& state) {
  Compiler c;
  c.Path = NV_NRC_PATH;
  const std::vector<Source> sources = {{"main.nrb", two_hundred_rules()}};
  for (auto _ : state) {
    auto r = c.Build(sources, std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)), bench_vocabulary());
    if (!r.ok() || r->Artifact.empty()) state.SkipWithError(r.ok() ? "rejected" : r.error().message().c_str());
  }
}
BENCHMARK(BM_Build200RulesPackage)->UseRealTime()->Unit(benchmark::kMillisecond);

// The two nrc runs of a Build alone, on files prepared once.
void BM_Build200RulesNrcAlone(benchmark::State& state) {
  nvtest::temp_dir dir;
  ::mkdir((dir / "sources").c_str(), 0700);
  nvtest::write_file(dir / "sources/main.nrb", two_hundred_rules());
  nvtest::write_file(dir / "vocabulary.json", base::marshal(bench_vocabulary()));
  const std::string out = dir / "output.nvpc";
  for (auto _ : state) {
    ::unlink(out.c_str());
    bare_run({NV_NRC_PATH, "policy", "build", "--sources", dir / "sources", "--vocabulary", dir / "vocabulary.json",
              "--now", "1700000000", "--output", out, "--json"},
             true);
    bare_run({NV_NRC_PATH, "policy", "verify", "--json", out}, true);
  }
}
BENCHMARK(BM_Build200RulesNrcAlone)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
