#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "nv/nv_flow.h"

namespace {

constexpr uint64_t kSec = 1000000000ull;

nv_ip_addr host(uint32_t n) {
    nv_ip_addr ip{};
    ip.addr[0] = 10;
    ip.addr[1] = static_cast<uint8_t>(n >> 16);
    ip.addr[2] = static_cast<uint8_t>(n >> 8);
    ip.addr[3] = static_cast<uint8_t>(n);
    ip.version = 4;
    return ip;
}

const nv_ip_addr kServer = [] {
    nv_ip_addr ip{};
    ip.addr[0] = 192;
    ip.addr[1] = 168;
    ip.addr[3] = 1;
    ip.version = 4;
    return ip;
}();

/* Flow n: a distinct client address and port toward one server. */
nv_flow_lookup_result lookup(nv_flow_table *t, uint32_t n, uint64_t time_ns) {
    nv_ip_addr c = host(n);
    return nv_flow_lookup_ipaddr(t, &c, &kServer, static_cast<uint16_t>(1024 + (n & 0x7FFF)), 443, 6, 60, time_ns);
}

nv_flow_table *filled(uint32_t entries, uint32_t flows, uint64_t time_ns) {
    nv_flow_table *t = nv_flow_table_init(entries, 0, 256);
    for (uint32_t n = 0; n < flows; ++n) nv_flow_release(t, lookup(t, n, time_ns).flow);
    return t;
}

void BM_LookupHit(benchmark::State &state) {
    const auto flows = static_cast<uint32_t>(state.range(0));
    nv_flow_table *t = filled(flows, flows, kSec);
    std::mt19937 rng(1);
    std::vector<uint32_t> order(4096);
    for (uint32_t &o : order) o = rng() % flows;
    size_t i = 0;
    for (auto _ : state) {
        nv_flow_lookup_result r = lookup(t, order[i++ & 4095], 2 * kSec);
        nv_flow_release(t, r.flow);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    nv_flow_table_cleanup(t);
}
BENCHMARK(BM_LookupHit)->Arg(1024)->Arg(65536);

/* A miss that creates the flow from the free list; the table is emptied between rounds. */
/* Creating and destroying a table of the default 65,536 entries (~290 MB of entries and
 * buffer areas), then a short run's first flows. */
void BM_TableCreateAndFirstFlows(benchmark::State &state) {
    const auto flows = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        nv_flow_table *t = filled(0, flows, kSec);
        benchmark::DoNotOptimize(t);
        nv_flow_table_cleanup(t);
    }
}
BENCHMARK(BM_TableCreateAndFirstFlows)->Arg(0)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_LookupMissCreate(benchmark::State &state) {
    const uint32_t entries = 65536;
    nv_flow_table *t = nv_flow_table_init(entries, 0, 256);
    uint32_t n = 0;
    for (auto _ : state) {
        if (n == entries) {
            state.PauseTiming();
            nv_flow_table_flush(t);
            n = 0;
            state.ResumeTiming();
        }
        nv_flow_release(t, lookup(t, n++, kSec).flow);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    nv_flow_table_cleanup(t);
}
BENCHMARK(BM_LookupMissCreate);

/* Every new flow at a full table evicts the least recently used one and reuses its entry. */
void BM_EvictAtFullTable(benchmark::State &state) {
    const auto entries = static_cast<uint32_t>(state.range(0));
    nv_flow_table *t = filled(entries, entries, kSec);
    uint32_t n = entries;
    uint64_t now = 2 * kSec;
    for (auto _ : state) {
        nv_flow_lookup_result r = lookup(t, n++, now);
        now += 1000;
        nv_flow_release(t, r.flow);
    }
    nv_flow_table_snapshot snap{};
    nv_flow_table_get_snapshot(t, &snap);
    state.counters["evictions"] = static_cast<double>(snap.evictions);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    nv_flow_table_cleanup(t);
}
BENCHMARK(BM_EvictAtFullTable)->Arg(4096)->Arg(65536);

/* One periodic expiry call over 64k flows that are all still young: the steady cost. */
void BM_ExpiryPassNothingDue(benchmark::State &state) {
    nv_flow_table *t = filled(65536, 65536, 100 * kSec);
    for (auto _ : state) benchmark::DoNotOptimize(nv_flow_expire(t, 200 * kSec, 300 * kSec));
    nv_flow_table_cleanup(t);
}
BENCHMARK(BM_ExpiryPassNothingDue);

/* Expiring all of 64k quiet flows (several resumable calls); reported per pass over the table. */
void BM_ExpiryPassAllDue(benchmark::State &state) {
    nv_flow_table *t = nv_flow_table_init(65536, 0, 256);
    uint64_t expired = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (uint32_t n = 0; n < 65536; ++n) nv_flow_release(t, lookup(t, n, kSec).flow);
        state.ResumeTiming();
        while (nv_flow_table_active_count(t) != 0) expired += nv_flow_expire(t, 1000 * kSec, 300 * kSec);
    }
    state.counters["flows_per_pass"] = static_cast<double>(expired) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(expired));
    nv_flow_table_cleanup(t);
}
BENCHMARK(BM_ExpiryPassAllDue)->Unit(benchmark::kMillisecond);

} /* namespace */
