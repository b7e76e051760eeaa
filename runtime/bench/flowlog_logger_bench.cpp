/* Flow logger: the producer's cost per queued record with 1 to 8 threads, what a burst
 * larger than one ring loses, and the record's size. */
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "flowlog/flowlog_internal.h"
#include "nv/nv_app_registry.h"

namespace {

int null_init(const struct cJSON *, void **state) {
    *state = nullptr;
    return 0;
}
int null_write(const nv_flowlog_record *, const nv_flowlog_names *, void *) { return 0; }
void null_destroy(void *) {}
const nv_backend_type kNull = {
    "bench_null", "discards records", nullptr, null_init, null_write, null_destroy, nullptr, nullptr, nullptr, nullptr,
    nullptr};

nv_flowlog *start_logger(uint32_t ring_size, uint16_t aux) {
    const nv_flowlog_config config{1, ring_size, 64, 1000, 0, -1, aux};
    nv_flowlog *logger = nv_flowlog_init_config(&config);
    nv_flowlog_set_clock_domain(logger, NV_FLOWLOG_CLOCK_CAPTURE);
    nv_backend_register(&kNull);
    nv_flowlog_add_backend(logger, kNull.name, nullptr);
    nv_app_registry_init(64);
    nv_flowlog_start(logger);
    return logger;
}

std::unique_ptr<nv_flow> bench_flow(uint32_t id) {
    auto flow = std::make_unique<nv_flow>();
    flow->flow_id = id;
    flow->src_ip.version = flow->dst_ip.version = 4;
    flow->first_seen_ms = 1;
    flow->last_seen_ms = 2;
    flow->bytes_in = 1000;
    std::snprintf(flow->hostname, sizeof flow->hostname, "bench.example.org");
    return flow;
}

nv_flowlog *g_logger = nullptr;

/* ns per nv_flowlog_update_at call from each of N threads into a null back end. Records the
 * logger thread could not keep up with are dropped (a cheap path); the drop share shows it. */
void BM_FlowlogEnqueue(benchmark::State &state) {
    if (state.thread_index() == 0) g_logger = start_logger(2048, 8);
    auto flow = bench_flow(static_cast<uint32_t>(state.thread_index()));
    uint64_t t = 3;
    for (auto _ : state) benchmark::DoNotOptimize(nv_flowlog_update_at(g_logger, flow.get(), t++, 0));
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        nv_flowlog_stop(g_logger);
        nv_flowlog_stats s{};
        nv_flowlog_get_stats(g_logger, &s);
        const double offered = static_cast<double>(s.records_enqueued + s.records_dropped);
        state.counters["drop_share"] = offered == 0 ? 0 : static_cast<double>(s.records_dropped) / offered;
        nv_flowlog_cleanup(g_logger);
    }
}
BENCHMARK(BM_FlowlogEnqueue)->ThreadRange(1, 8)->UseRealTime();

/* Building one record in place, the producer's work for a queued record. */
void BM_FlowlogBuildRecord(benchmark::State &state) {
    auto flow = bench_flow(1);
    auto record = std::make_unique<nv_flowlog_record>();
    uint64_t t = 3;
    for (auto _ : state) {
        flowlog_build_record(record.get(), nullptr, flow.get(), NV_FLOWLOG_UPDATE, 0, t++, 0, 0);
        benchmark::DoNotOptimize(record->log_ts);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FlowlogBuildRecord);

/* A burst of 10,000 records from one thread into one 2048-slot ring: the share dropped. */
void BM_FlowlogBurstDrop(benchmark::State &state) {
    constexpr int kBurst = 10000;
    double dropped = 0, offered = 0;
    for (auto _ : state) {
        nv_flowlog *logger = start_logger(2048, 0);
        auto flow = bench_flow(1);
        for (int i = 0; i < kBurst; ++i) nv_flowlog_update_at(logger, flow.get(), 3 + i, 0);
        nv_flowlog_stop(logger);
        nv_flowlog_stats s{};
        nv_flowlog_get_stats(logger, &s);
        dropped += static_cast<double>(s.records_dropped);
        offered += kBurst;
        nv_flowlog_cleanup(logger);
    }
    state.counters["drop_share"] = dropped / offered;
    state.counters["record_bytes"] = static_cast<double>(NV_FLOWLOG_RECORD_PAYLOAD_BYTES);
    state.counters["slot_bytes"] = static_cast<double>(kFlowlogSlotBytes);
}
BENCHMARK(BM_FlowlogBurstDrop)->Unit(benchmark::kMillisecond)->Iterations(20);

/* Records per second through the logger thread into a null back end (producer waits when
 * its ring is full, so nothing is dropped). */
void BM_FlowlogThroughput(benchmark::State &state) {
    nv_flowlog *logger = start_logger(2048, 0);
    auto flow = bench_flow(1);
    uint64_t t = 3;
    for (auto _ : state)
        while (nv_flowlog_update_at(logger, flow.get(), t, 0) == 0) std::this_thread::yield();
    nv_flowlog_stop(logger);
    state.SetItemsProcessed(state.iterations());
    nv_flowlog_cleanup(logger);
}
BENCHMARK(BM_FlowlogThroughput)->UseRealTime();

} /* namespace */
