// Filter core benchmarks. Each decision path is measured beside its limit, a bare lookup
// of the same premixed words in the same hash map (no lock, no parse), and the ratios are
// printed at the end with the allocation and memory figures.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "../tests/frames.h"
#include "filter/core/filter_core.h"
#include "filter/daemon/dispatch_pacing_scheduler.h"

using namespace nv::filter;
using namespace nv::filter::test;

// Counting allocator: every allocation and the live heap bytes.
namespace {
std::atomic<uint64_t> allocations{0};
std::atomic<int64_t> liveBytes{0};
}  // namespace

void* operator new(size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    allocations.fetch_add(1, std::memory_order_relaxed);
    liveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}
void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

struct NullScheduler final : PacingScheduler {
    struct Wakeup final : PacingWakeup {
        void arm(uint64_t) override {}
        void disarm() override {}
    };
    std::shared_ptr<PacingWakeup> makeWakeup(std::function<void()>) override { return std::make_shared<Wakeup>(); }
};

std::shared_ptr<FilterCore> makeCore() {
    auto core = FilterCore::create(&FilterCore::systemUptime, std::make_shared<NullScheduler>(),
                                   [](const std::string&) { return 1u; }, [] { return int64_t{1'700'000'000}; });
    core->attach([](Packet p) { p.disown(); });
    return core;
}

void discardNothing(void*, uint64_t) noexcept {}

auto takeNothing = [] { return Packet(&discardNothing, nullptr, 0); };

Bytes synOf(uint32_t i) {
    V4 h;
    h.src[1] = static_cast<uint8_t>(i >> 16);
    h.src[2] = static_cast<uint8_t>(i >> 8);
    h.src[3] = static_cast<uint8_t>(i);
    return ipv4(h, tcp(40000, 443, 0x02));
}

Bytes framed(const Bytes& ip, Framing f) {
    switch (f) {
        case Framing::ethernet: return ethernet(0x0800, ip);
        case Framing::afHeader: return afHeader(2, ip);
        case Framing::rawIP: break;
    }
    return ip;
}

struct Entry {
    uint32_t id;
    bool swapped;
};
using BareMap = std::unordered_map<PackedFlowKey, Entry, PackedFlowKeyHash>;

// The limit: the canonical keys' lookups in the same kind of map, keys already parsed.
void lookups(benchmark::State& state, const BareMap& map, const std::vector<PackedFlowKey>& keys) {
    size_t i = 0, found = 0;
    for (auto _ : state) {
        found += map.find(keys[i]) != map.end();
        if (++i == keys.size()) i = 0;
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations());
}

void decide(benchmark::State& state, FilterCore& core, const std::vector<Bytes>& packets, Framing f,
            bool outbound = true) {
    size_t i = 0;
    const uint64_t before = allocations.load();
    for (auto _ : state) {
        const Bytes& p = packets[i];
        benchmark::DoNotOptimize(core.handlePacket(p.data(), p.size(), f, outbound, 1, false, takeNothing));
        if (++i == packets.size()) i = 0;
    }
    state.counters["allocs_per_packet"] =
        static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

std::vector<Bytes> packetSet(size_t n, Framing f, uint32_t offset = 0) {
    std::vector<Bytes> out;
    for (uint32_t i = 0; i < n; i++) out.push_back(framed(synOf(i + offset), f));
    return out;
}

std::vector<PackedFlowKey> keysOf(size_t n, uint32_t offset = 0) {
    std::vector<PackedFlowKey> out;
    for (uint32_t i = 0; i < n; i++) {
        const Bytes p = synOf(i + offset);
        out.push_back(PacketParser::parse(p.data(), p.size(), Framing::rawIP)->key.canonical().first);
    }
    return out;
}

void BM_FastPath(benchmark::State& state) {
    const auto f = static_cast<Framing>(state.range(0));
    auto core = makeCore();
    decide(state, *core, packetSet(1024, f), f);
}
BENCHMARK(BM_FastPath)->Arg(0)->Arg(1)->Arg(2);


BareMap fullMap(const std::vector<PackedFlowKey>& keys) {
    BareMap map;
    map.reserve(4096);
    for (uint32_t i = 0; i < keys.size(); i++) map.emplace(keys[i], Entry{i + 1, false});
    return map;
}

std::shared_ptr<FilterCore> fullCore(size_t n) {
    auto core = makeCore();
    for (const PackedFlowKey& k : keysOf(n)) core->set(k, Verdict::rate(0, 0, 0));
    return core;
}

void BM_TableHit65536(benchmark::State& state) {
    auto core = fullCore(65536);
    decide(state, *core, packetSet(65536, Framing::rawIP), Framing::rawIP);
}
BENCHMARK(BM_TableHit65536);

void BM_TableMiss65536(benchmark::State& state) {
    auto core = fullCore(65536);
    decide(state, *core, packetSet(65536, Framing::rawIP, 1 << 20), Framing::rawIP);
}
BENCHMARK(BM_TableMiss65536);

// The limit of paths that decide without a table: one hashed lookup of the same 1024 keys
// (an empty map would be scanned without hashing at all).
void BM_BareHit1024(benchmark::State& state) { lookups(state, fullMap(keysOf(1024)), keysOf(1024)); }
BENCHMARK(BM_BareHit1024);

void BM_BareHit65536(benchmark::State& state) { lookups(state, fullMap(keysOf(65536)), keysOf(65536)); }
BENCHMARK(BM_BareHit65536);

void BM_BareMiss65536(benchmark::State& state) { lookups(state, fullMap(keysOf(65536)), keysOf(65536, 1 << 20)); }
BENCHMARK(BM_BareMiss65536);

// 256 rules of 16 nodes (an "or" root over 15 leaves) holding 16384 values, none matching.
std::shared_ptr<const NetRuleSet> biggestRuleSet() {
    nlohmann::json rules = nlohmann::json::array();
    int port = 1000;
    for (int r = 0; r < 256; r++) {
        nlohmann::json leaves = nlohmann::json::array();
        for (int l = 0; l < 15; l++) {
            nlohmann::json values = nlohmann::json::array();
            for (int v = 0; v < (l == 0 ? 8 : 4); v++) values.push_back(port++ % 60000 + 1000);
            leaves.push_back({{"field", "dst_port"}, {"op", "eq"}, {"values", values}});
        }
        rules.push_back({{"name", "r"}, {"starts_at", 0}, {"expires_at", 0}, {"when", {{"or", leaves}}}});
    }
    auto parsed = NetRulesParser::parse({{"generation", 1u}, {"rules", rules}});
    auto set = std::get<std::shared_ptr<const NetRuleSet>>(parsed);
    if (set->nodes().size() != 4096 || set->values().size() != 16384) std::abort();
    return set;
}

void BM_SYNAgainstLargestRules(benchmark::State& state) {
    auto core = makeCore();
    core->setNetRules(biggestRuleSet());
    decide(state, *core, packetSet(1024, Framing::rawIP), Framing::rawIP);
}
BENCHMARK(BM_SYNAgainstLargestRules);

void BM_HoldCandidate16384Flows(benchmark::State& state) {
    auto core = makeCore();
    core->enableHold(1, 1000, std::nullopt);
    const auto syns = packetSet(16384, Framing::rawIP);
    for (const Bytes& p : syns) core->handlePacket(p.data(), p.size(), Framing::rawIP, true, 1, false, takeNothing);
    if (core->currentStats().hold.flows != 16384) std::abort();
    // The opener's packets of tracked flows: looked up and passed.
    decide(state, *core, syns, Framing::rawIP);
}
BENCHMARK(BM_HoldCandidate16384Flows);

void BM_BareHit16384(benchmark::State& state) { lookups(state, fullMap(keysOf(16384)), keysOf(16384)); }
BENCHMARK(BM_BareHit16384);

void BM_Fill65536Keys(benchmark::State& state) {
    const auto keys = keysOf(65536);
    for (auto _ : state) {
        state.PauseTiming();
        auto core = makeCore();
        state.ResumeTiming();
        for (const PackedFlowKey& k : keys) core->set(k, Verdict::drop());
        state.PauseTiming();
        core.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_Fill65536Keys)->Unit(benchmark::kMillisecond);

void BM_ParseIPv6With32ExtensionHeaders(benchmark::State& state) {
    Bytes ext;
    for (int i = 0; i < 32; i++) {
        Bytes h = optionsHeader(i + 1 < 32 ? 60 : 6);
        ext.insert(ext.end(), h.begin(), h.end());
    }
    const Bytes p = ipv6(V6{.next = 60}, concat({ext, tcp(1, 2, 0x02)}));
    for (auto _ : state) benchmark::DoNotOptimize(PacketParser::parse(p.data(), p.size(), Framing::rawIP));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseIPv6With32ExtensionHeaders);

// Collects each run's time per item so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    std::map<std::string, double> ns;
};

void memoryFigures() {
    std::printf("\nMemory\n");
    std::printf("  bytes per queued packet (ring slot): %zu\n", sizeof(std::optional<HeldPacket>));
    std::printf("  bytes per held packet (hold item):  %zu\n", sizeof(HoldItem));
    auto footprint = [](const char* what, auto fill) {
        const int64_t before = liveBytes.load();
        auto core = makeCore();
        fill(*core);
        std::printf("  %-44s %.1f MiB\n", what, static_cast<double>(liveBytes.load() - before) / 1048576.0);
    };
    footprint("core with 65,536 drop entries:", [](FilterCore& core) {
        for (const PackedFlowKey& k : keysOf(65536)) core.set(k, Verdict::drop());
    });
    footprint("core with 4,096 shared buckets (one entry each):", [](FilterCore& core) {
        uint64_t b = 1;
        for (const PackedFlowKey& k : keysOf(4096)) core.set(k, Verdict::rate(100, 100, b++));
    });
    footprint("core with 16,384 tracked hold flows:", [](FilterCore& core) {
        core.enableHold(1, 1000, std::nullopt);
        for (const Bytes& p : packetSet(16384, Framing::rawIP))
            core.handlePacket(p.data(), p.size(), Framing::rawIP, true, 1, false, takeNothing);
    });
}

void wakeupLateness() {
    nv::dispatch::SerialQueue queue("bench.lateness");
    std::mutex m;
    std::condition_variable cv;
    std::vector<double> late;
    std::chrono::steady_clock::time_point due;
    bool fired = false;
    nv::dispatch::Timer timer(queue, [&] {
        std::lock_guard g(m);
        late.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - due).count());
        fired = true;
        cv.notify_all();
    });
    for (int i = 0; i < 500; i++) {
        std::unique_lock lock(m);
        fired = false;
        due = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        timer.arm(1'000'000);
        cv.wait(lock, [&] { return fired; });
    }
    std::sort(late.begin(), late.end());
    std::printf("\nWakeup lateness of the pacing queue at 1 ms (500 wakeups): p50 %.1f us, p99 %.1f us\n",
                late[late.size() / 2], late[late.size() * 99 / 100]);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* what, const std::string& path, const std::string& limit) {
        if (!reporter.ns.count(path) || !reporter.ns.count(limit)) return;
        const double a = reporter.ns[path], b = reporter.ns[limit];
        std::printf("  %-34s %8.1f ns/packet  %6.2f M decisions/s  limit %6.1f ns  ratio %.2f\n", what, a, 1e3 / a, b,
                    a / b);
    };
    std::printf("\nDecisions against the bare lookup\n");
    ratio("fast path, raw IP", "BM_FastPath/0", "BM_BareHit1024");
    ratio("fast path, Ethernet", "BM_FastPath/1", "BM_BareHit1024");
    ratio("fast path, loopback framing", "BM_FastPath/2", "BM_BareHit1024");
    ratio("65,536 entries, hit", "BM_TableHit65536", "BM_BareHit65536");
    ratio("65,536 entries, miss", "BM_TableMiss65536", "BM_BareMiss65536");
    ratio("SYN against 256 rules", "BM_SYNAgainstLargestRules", "BM_BareHit1024");
    ratio("hold candidate, 16,384 flows", "BM_HoldCandidate16384Flows", "BM_BareHit16384");
    if (reporter.ns.count("BM_Fill65536Keys"))
        std::printf("  set: %.0f keys/s filling 65,536 keys\n", 65536.0 / (reporter.ns["BM_Fill65536Keys"] / 1e3));
    memoryFigures();
    wakeupLateness();
    benchmark::Shutdown();
    return 0;
}
