/* Application registry costs: one name copy by an online reader, and one whole publication
 * (prepare, begin, publish, end, reclaim) while 64 online readers copy names back to back. */
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "nv/nv_app_registry.h"
#include "plugin/app_registry_state.h"

namespace {

const void *capability() {
    static const void *cap = [] {
        nv_app_registry_init(64);
        return app_registry_issue_producer_capability();
    }();
    return cap;
}

/* Names for ids 1000 .. 1000 + count - 1. */
struct Table {
    std::vector<nv_app_entry> entries;
    std::vector<nv_app_span> spans;
    std::string bytes;
    nv_app_view view{};

    explicit Table(uint32_t count) : entries(1000 + count) {
        for (uint32_t i = 0; i < count; i++) {
            const std::string name = "Application " + std::to_string(i);
            spans.push_back({static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(name.size())});
            bytes += name;
            entries[1000 + i] = {i + 1, i + 1, 0};
        }
        view = {this,         entries.data(), static_cast<uint32_t>(entries.size()),
                count,        spans.data(),   bytes.data(),
                bytes.size(), 1 << 20,        0};
    }
};

nv_app_registry_retired publish(const nv_app_view *view) {
    nv_app_registry_retired retired{};
    nv_app_registry_prepare_borrowed_internal(capability(), view);
    nv_app_registry_publication_begin_internal(capability(), view);
    nv_app_registry_publish_borrowed_internal(capability(), view, &retired);
    nv_app_registry_publication_end_internal(capability());
    return retired;
}

void withdraw() {
    nv_app_registry_retired retired = publish(nullptr);
    nv_app_registry_retire_try_reclaim_internal(capability(), &retired);
}

void BM_AppNameCopy(benchmark::State &state) {
    if (capability() == nullptr) {
        state.SkipWithError("no producer capability");
        return;
    }
    Table table(4096);
    publish(&table.view);
    const int32_t slot = nv_app_registry_thread_alloc_slot();
    nv_app_registry_thread_online(slot);
    char name[NV_APP_NAME_BYTES];
    uint16_t id = 1000;
    for (auto _ : state) {
        nv_app_name_copy(id, name);
        benchmark::DoNotOptimize(name);
        id = id == 1000 + 4095 ? 1000 : id + 1;
    }
    nv_app_registry_thread_offline(slot);
    nv_app_registry_thread_free_slot(slot);
    withdraw();
}
BENCHMARK(BM_AppNameCopy);

void BM_PublicationWithOnlineReaders(benchmark::State &state) {
    if (capability() == nullptr) {
        state.SkipWithError("no producer capability");
        return;
    }
    const auto readers = static_cast<int>(state.range(0));
    Table tables[2] = {Table(4096), Table(4096)};
    std::atomic<bool> stop{false};
    std::atomic<int> online{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; r++) {
        threads.emplace_back([&] {
            const int32_t slot = nv_app_registry_thread_alloc_slot();
            nv_app_registry_thread_online(slot);
            online++;
            char name[NV_APP_NAME_BYTES];
            for (uint16_t id = 1000; !stop.load(std::memory_order_relaxed); id = id == 5095 ? 1000 : id + 1)
                nv_app_name_copy(id, name);
            nv_app_registry_thread_offline(slot);
            nv_app_registry_thread_free_slot(slot);
        });
    }
    while (online.load() < readers) std::this_thread::yield();
    int next = 0;
    for (auto _ : state) {
        nv_app_registry_retired retired = publish(&tables[next].view);
        nv_app_registry_retire_try_reclaim_internal(capability(), &retired);
        next ^= 1;
    }
    stop.store(true);
    for (std::thread &t : threads) t.join();
    withdraw();
}
BENCHMARK(BM_PublicationWithOnlineReaders)->Arg(0)->Arg(64)->UseRealTime();

} /* namespace */
