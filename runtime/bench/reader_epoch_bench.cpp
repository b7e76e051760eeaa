#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "nv/nv_plugin_runtime.h"
#include "plugin/runtime_context.h"
#include "plugin/runtime_readers.h"

namespace {

int g_image;

void start_runtime() {
    runtime_readers_reset();
    runtime_clear_thread_context();
    g_active_runtime_snapshot.store(reinterpret_cast<nv_runtime_snapshot *>(&g_image));
    g_runtime_first_image_published.store(true);
    g_runtime_control_admission_open.store(true);
}

bool start_worker(uint32_t worker) {
    if (runtime_worker_reader_claim(worker) != 0) return false;
    g_runtime_worker_initialized[worker].store(true);
    return true;
}

/* One packet's worth of runtime cost: a burst around nothing. */
void BM_BurstEnterExit(benchmark::State &state) {
    start_runtime();
    if (!start_worker(0)) {
        state.SkipWithError("worker 0 unavailable");
        return;
    }
    for (auto _ : state) {
        nv_plugin_runtime_worker_burst_begin(0);
        benchmark::DoNotOptimize(g_tls_runtime_snapshot);
        nv_plugin_runtime_worker_burst_end(0);
    }
    runtime_readers_reset();
}
BENCHMARK(BM_BurstEnterExit);

/* A publisher's wait while arg(0) workers run bursts back to back. */
void BM_GraceWithBusyReaders(benchmark::State &state) {
    start_runtime();
    const auto readers = static_cast<uint32_t>(state.range(0));
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> ready{0};
    std::vector<std::thread> threads;
    for (uint32_t w = 0; w < readers; w++) {
        threads.emplace_back([&, w] {
            start_worker(w);
            ready++;
            while (!stop.load(std::memory_order_relaxed)) {
                nv_plugin_runtime_worker_burst_begin(w);
                for (int i = 0; i < 16; i++)
                    benchmark::DoNotOptimize(*reinterpret_cast<const int *>(g_tls_runtime_snapshot));
                nv_plugin_runtime_worker_burst_end(w);
            }
        });
    }
    while (ready.load() < readers) std::this_thread::yield();
    for (auto _ : state) runtime_grace_period();
    stop = true;
    for (std::thread &t : threads) t.join();
    runtime_readers_reset();
}
BENCHMARK(BM_GraceWithBusyReaders)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->UseRealTime();

} /* namespace */
