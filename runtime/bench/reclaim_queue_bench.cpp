#include <benchmark/benchmark.h>

#include "nv/nv_reclaim.h"
#include "plugin/runtime_context.h"
#include "plugin/runtime_readers.h"

namespace {

constexpr uint32_t kBatch = 1024;
int g_objects[kBatch];
int g_image;

void no_free(void *object) { benchmark::DoNotOptimize(object); }

/* The engine's case: the thread that drains owns the reclaim reader and an image is live. */
void start_runtime() {
    runtime_readers_reset();
    runtime_clear_thread_context();
    runtime_register_nonworker_readers();
    g_active_runtime_snapshot.store(reinterpret_cast<nv_runtime_snapshot *>(&g_image));
    nv_reclaim_queue_init();
}

void stop_runtime() {
    nv_reclaim_queue_cleanup();
    runtime_readers_reset();
}

void BM_ReclaimEnqueue(benchmark::State &state) {
    start_runtime();
    for (auto _ : state) {
        for (int &object : g_objects) nv_reclaim_enqueue(&object, no_free, nullptr);
        state.PauseTiming();
        nv_reclaim_drain(kBatch);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    stop_runtime();
}
BENCHMARK(BM_ReclaimEnqueue);

/* Each entry's free runs in its own reclaim read section, as its plug-in. */
void BM_ReclaimDrain(benchmark::State &state) {
    start_runtime();
    for (auto _ : state) {
        state.PauseTiming();
        for (int &object : g_objects) nv_reclaim_enqueue(&object, no_free, nullptr);
        state.ResumeTiming();
        benchmark::DoNotOptimize(nv_reclaim_drain(kBatch));
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    stop_runtime();
}
BENCHMARK(BM_ReclaimDrain);

} /* namespace */
