#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "nv/nv_ring.h"

namespace {

constexpr uint32_t kSlots = 2048;
constexpr uint32_t kSlotSize = 128;
constexpr uint32_t kRecord = 64; /* payload bytes per record */

/* One thread produces and consumes in turn: the cost of the two paths without contention. */
void BM_RingSingleThread(benchmark::State &state) {
    nv_ring ring{};
    nv_ring_init(&ring, kSlots, kSlotSize);
    uint8_t record[kRecord] = {};
    const auto batch = static_cast<uint32_t>(state.range(0));
    uint64_t sink = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < batch; ++i) nv_ring_enqueue(&ring, record, kRecord);
        for (uint32_t i = 0; i < batch; ++i) {
            uint32_t len = 0;
            void *p = nv_ring_get_read_slot(&ring, &len);
            sink += len + (p != nullptr);
            nv_ring_consume(&ring);
        }
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * batch);
    nv_ring_cleanup(&ring);
}
BENCHMARK(BM_RingSingleThread)->Arg(1)->Arg(256)->Arg(2047);

/* A producer thread (the benchmark loop) and a consumer thread draining in batches. */
void BM_RingTwoThreads(benchmark::State &state) {
    nv_ring ring{};
    nv_ring_init(&ring, kSlots, kSlotSize);
    std::atomic<bool> stop{false};
    std::thread consumer([&] {
        uint64_t sum = 0;
        auto drain = [](const void *, uint32_t length, void *ctx) { *static_cast<uint64_t *>(ctx) += length; };
        while (!stop.load(std::memory_order_relaxed)) nv_ring_consume_batch(&ring, 256, drain, &sum);
        while (nv_ring_consume_batch(&ring, 256, drain, &sum) != 0) {
        }
        benchmark::DoNotOptimize(sum);
    });
    uint8_t record[kRecord] = {};
    constexpr uint32_t kPerIteration = 4096;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kPerIteration; ++i) {
            void *slot;
            while ((slot = nv_ring_get_write_slot(&ring)) == nullptr) {
            }
            std::memcpy(slot, record, kRecord);
            nv_ring_produce(&ring, kRecord);
        }
    }
    stop.store(true);
    consumer.join();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPerIteration);
    nv_ring_stats st{};
    nv_ring_get_stats(&ring, &st);
    state.counters["full_retries"] = static_cast<double>(st.dropped);
    nv_ring_cleanup(&ring);
}
BENCHMARK(BM_RingTwoThreads)->UseRealTime();

} /* namespace */
