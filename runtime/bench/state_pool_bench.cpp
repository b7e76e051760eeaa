/*
 * Taking and returning one object of per-flow state: a state pool beside the general allocator,
 * on one thread and on four threads sharing the pool (each starting its search at its own word,
 * as workers hinting with their flow ids do).
 */
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "nv/nv_state_pool.h"

namespace {

constexpr uint32_t kSlots = 65536;
constexpr uint64_t kObjectSize = 192;

nv_rt_state_pool *shared_pool() {
    static nv_rt_state_pool *pool = nv_rt_state_pool_create(kSlots, kObjectSize);
    return pool;
}

void BM_StatePoolAcquireRelease(benchmark::State &state) {
    nv_rt_state_pool *pool = shared_pool();
    uint32_t hint = static_cast<uint32_t>(state.thread_index()) * (kSlots / 4);
    for (auto _ : state) {
        void *object = nv_rt_state_pool_acquire(pool, hint++);
        benchmark::DoNotOptimize(object);
        nv_rt_state_pool_release(pool, object);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatePoolAcquireRelease)->Threads(1)->Threads(4)->UseRealTime();

/* The same object size from malloc, zeroed as a pool slot is. */
void BM_MallocZeroFree(benchmark::State &state) {
    for (auto _ : state) {
        void *object = std::calloc(1, kObjectSize);
        benchmark::DoNotOptimize(object);
        std::free(object);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MallocZeroFree)->Threads(1)->Threads(4)->UseRealTime();

/* Many held at once, as a busy worker holds flows' states: a burst taken, then returned. */
void BM_StatePoolBurstOf256(benchmark::State &state) {
    nv_rt_state_pool *pool = shared_pool();
    void *held[256];
    uint32_t hint = static_cast<uint32_t>(state.thread_index()) * (kSlots / 4);
    for (auto _ : state) {
        for (void *&object : held) object = nv_rt_state_pool_acquire(pool, hint++);
        for (void *object : held) nv_rt_state_pool_release(pool, object);
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_StatePoolBurstOf256)->Threads(1)->Threads(4)->UseRealTime();

void BM_MallocBurstOf256(benchmark::State &state) {
    void *held[256];
    for (auto _ : state) {
        for (void *&object : held) object = std::calloc(1, kObjectSize);
        for (void *object : held) std::free(object);
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_MallocBurstOf256)->Threads(1)->Threads(4)->UseRealTime();

} /* namespace */
