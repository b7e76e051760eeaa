// The demo source's history questions, computed in memory on every call: time per call.
#include <benchmark/benchmark.h>

#include "traffic/demo/mock_history.h"

namespace {

const kit::Calendar &calendar() {
    static const kit::Calendar c("Europe/Berlin");
    return c;
}

kit::MockHistory::Now now() {
    const kit::TimePoint t = calendar().startOfDay(kit::CivilDate{2024, 6, 12}) + 15 * 3600.0;
    return [t] { return t; };
}

void BM_DemoUsageMonthByEndpoint(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(kit::MockHistory::usage(kit::Period::month(), kit::Pivot::endpoint, {}, now(), calendar()));
}
BENCHMARK(BM_DemoUsageMonthByEndpoint)->Unit(benchmark::kMicrosecond);

void BM_DemoUsageTodayByApp(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(kit::MockHistory::usage(kit::Period::today(), kit::Pivot::app, {}, now(), calendar()));
}
BENCHMARK(BM_DemoUsageTodayByApp)->Unit(benchmark::kMicrosecond);

void BM_DemoFlowsToday500(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(kit::MockHistory::flows(kit::Period::today(), {}, 500, now(), calendar()));
}
BENCHMARK(BM_DemoFlowsToday500)->Unit(benchmark::kMicrosecond);

void BM_DemoDays30(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(kit::MockHistory::days(30, now(), calendar()));
}
BENCHMARK(BM_DemoDays30)->Unit(benchmark::kMicrosecond);

} // namespace
