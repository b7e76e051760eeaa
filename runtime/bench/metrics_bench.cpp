/*
 * The metrics page and the statistics: one full render with 127 plug-in owners and 512
 * publish slots (its rate also as a ratio to copying the same bytes), one aggregation, and
 * the per-publish demand lookup and publish count.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/fnv1a.h"
#include "nv/nv_field_catalog.h"
#include "nv/nv_plugin_loader.h"
#include "nv/nv_plugin_runtime.h"
#include "nv/nv_prom.h"
#include "nv/nv_stats.h"

namespace {

constexpr int kOwners = 127;
constexpr int kCatalogs = 4;
constexpr int kFieldsPerCatalog = 128;

void owner_samples(nv_prom_writer *w, void *user_data) {
    const char *owner = static_cast<const char *>(user_data);
    nv_prom_emit_help(w, "bench_plugin_packets_total", "Packets a plug-in saw");
    nv_prom_emit_type(w, "bench_plugin_packets_total", "counter");
    for (int i = 0; i < 4; i++) {
        const nv_prom_label labels[2] = {{"plugin", owner}, {"queue", i % 2 == 0 ? "rx" : "tx"}};
        nv_prom_emit_counter_labels(w, "bench_plugin_packets_total", labels, 2, 1234567.0 + i);
    }
}

struct page_setup {
    std::vector<std::string> owners;
    std::vector<std::string> names;
    std::vector<nv_field_def> defs;
    nv_plugin_entry producer{};

    page_setup() {
        for (int i = 0; i < kOwners; i++) owners.push_back("plugin-" + std::to_string(i));
        for (const std::string &o : owners)
            nv_runtime_register_prometheus_emit_cb(o.c_str(), owner_samples, const_cast<char *>(o.c_str()));
        for (int i = 0; i < kCatalogs * kFieldsPerCatalog; i++) names.push_back("flow.bench.f" + std::to_string(i));
        for (const std::string &n : names) defs.push_back(nv_field_def{0, n.c_str(), 6, 4, 0, nullptr, 3});
        std::snprintf(producer.id, sizeof producer.id, "bench");
        nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(&producer);
        for (int c = 0; c < kCatalogs; c++) {
            const std::string producer_id = "bench.catalog" + std::to_string(c);
            const nv_field_catalog catalog{producer_id.c_str(), 1, 1, defs.data() + c * kFieldsPerCatalog,
                                           kFieldsPerCatalog};
            nv_runtime_register_field_catalog(&catalog);
        }
        nv_runtime_restore_current_plugin(previous);
    }
    ~page_setup() {
        for (const std::string &o : owners) nv_runtime_unregister_prometheus_emit_cb(o.c_str());
        nv_runtime_clear_field_catalog();
    }
};

void BM_MetricsRenderFullPage(benchmark::State &state) {
    page_setup setup;
    nv_stats_init();
    nv_stats_aggregate(0);
    std::vector<char> buffer((1 << 20) + 2);
    size_t len = 0;
    for (auto _ : state) {
        nv_prometheus_render(buffer.data(), buffer.size(), nullptr, &len);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
    state.counters["page_bytes"] = static_cast<double>(len);
}
BENCHMARK(BM_MetricsRenderFullPage)->Unit(benchmark::kMicrosecond);

/* The anchor of the render's rate: copying a page of the same size. */
void BM_MetricsCopyAnchor(benchmark::State &state) {
    page_setup setup;
    std::vector<char> page((1 << 20) + 2), copy((1 << 20) + 2);
    size_t len = 0;
    nv_prometheus_render(page.data(), page.size(), nullptr, &len);
    for (auto _ : state) {
        std::memcpy(copy.data(), page.data(), len);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
}
BENCHMARK(BM_MetricsCopyAnchor)->Unit(benchmark::kMicrosecond);

void BM_StatsAggregate(benchmark::State &state) {
    nv_stats_init();
    for (auto _ : state) nv_stats_aggregate(1000);
}
BENCHMARK(BM_StatsAggregate)->Unit(benchmark::kMicrosecond);

void BM_IsFieldRequired(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(nv_runtime_is_field_required("flow.hostname", 1));
}
BENCHMARK(BM_IsFieldRequired);

void BM_PublishCountRecord(benchmark::State &state) {
    page_setup setup;
    const std::string &name = setup.names[0];
    const uint32_t field = fnv1a32(name.c_str(), name.size());
    nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(&setup.producer);
    for (auto _ : state) nv_runtime_field_publish_count_record(field);
    nv_runtime_restore_current_plugin(previous);
}
BENCHMARK(BM_PublishCountRecord);

} /* namespace */
