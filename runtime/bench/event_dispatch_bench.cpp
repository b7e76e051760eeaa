/* Engine events and dispatch images: delivering one event to its routes inside a worker's
 * burst, and building and publishing a new image. */
#include <benchmark/benchmark.h>

#include "nv/nv_event.h"
#include "nv/nv_flow.h"
#include "nv/nv_plugin_dispatch.h"
#include "plugin/dispatch_image.h"
#include "plugin/plugin_host.h"
#include "plugin/runtime_context.h"
#include "plugin/runtime_readers.h"

namespace {

int count_event(void *, nv_flow *, uint8_t, const void *) {
    static volatile int calls;
    calls = calls + 1;
    return 0;
}

/* A runtime with only direct routes: arg(0) of them on flow_new, images published at once. */
void start_runtime(uint32_t routes) {
    runtime_readers_reset();
    runtime_forget_host_state();
    runtime_clear_thread_context();
    runtime_worker_reader_claim(0);
    g_runtime_worker_initialized[0].store(true);
    g_runtime_startup_builders_pending.store(false);
    for (uint32_t i = 0; i < routes; i++) nv_event_register(NV_EVENT_FLOW_NEW, "bench", count_event);
    nv_plugin_runtime_refresh_dispatch();
    g_runtime_control_admission_open.store(true);
}

void stop_runtime() {
    nv_event_reset();
    runtime_readers_reset();
    runtime_forget_host_state();
}

void BM_EventFire(benchmark::State &state) {
    start_runtime(static_cast<uint32_t>(state.range(0)));
    nv_flow flow{};
    nv_plugin_runtime_worker_burst_begin(0);
    for (auto _ : state) benchmark::DoNotOptimize(nv_event_fire(NV_EVENT_FLOW_NEW, &flow, 0, nullptr));
    nv_plugin_runtime_worker_burst_end(0);
    stop_runtime();
}
BENCHMARK(BM_EventFire)->Arg(1)->Arg(32);

/* Build and publish with its grace period, no reader in a section. */
void BM_ImagePublish(benchmark::State &state) {
    start_runtime(32);
    for (auto _ : state) benchmark::DoNotOptimize(nv_plugin_runtime_refresh_dispatch());
    stop_runtime();
}
BENCHMARK(BM_ImagePublish);

} /* namespace */
