/* A live sample of a full table of 65,536 flows, and the same flows visited without copying:
 * the ratio is what pinning each flow, taking its lock and building its record cost. */
#include <benchmark/benchmark.h>

#include <vector>

#include "nv/nv_flow.h"
#include "nv/nv_live.h"

namespace {

constexpr uint32_t kFlows = 65536;

nv_flow_table *full_table() {
    nv_flow_table *t = nv_flow_table_init(kFlows, 0, 256);
    nv_ip_addr server{};
    server.addr[0] = 192;
    server.addr[1] = 168;
    server.version = 4;
    for (uint32_t n = 0; n < kFlows; ++n) {
        nv_ip_addr client{};
        client.addr[0] = 10;
        client.addr[1] = static_cast<uint8_t>(n >> 16);
        client.addr[2] = static_cast<uint8_t>(n >> 8);
        client.addr[3] = static_cast<uint8_t>(n);
        client.version = 4;
        nv_flow_lookup_result r = nv_flow_lookup_ipaddr(t, &client, &server, 40000, 443, 6, 60, 1000000000ull);
        nv_flow_release(t, r.flow);
    }
    return t;
}

void BM_LiveSample(benchmark::State &state) {
    nv_flow_table *t = full_table();
    nv_live_bind(t);
    uint32_t id = 0;
    nv_live_session_info info{};
    nv_live_start(64, &id, &info);
    std::vector<nv_live_record> records(kFlows);
    nv_live_counts counts{};
    for (auto _ : state) {
        nv_live_sample(id, records.data(), kFlows, &counts);
        benchmark::DoNotOptimize(counts.written);
    }
    state.SetItemsProcessed(state.iterations() * counts.written);
    nv_live_stop(id);
    nv_live_unbind(t);
    nv_flow_table_cleanup(t);
}

void count_flow(nv_flow *, void *context) { ++*static_cast<uint32_t *>(context); }

void BM_VisitSameFlows(benchmark::State &state) {
    nv_flow_table *t = full_table();
    uint32_t seen = 0;
    for (auto _ : state) {
        seen = 0;
        nv_flow_table_visit_live(t, count_flow, &seen);
        benchmark::DoNotOptimize(seen);
    }
    state.SetItemsProcessed(state.iterations() * seen);
    nv_flow_table_cleanup(t);
}

BENCHMARK(BM_LiveSample)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VisitSameFlows)->Unit(benchmark::kMillisecond);

} /* namespace */
