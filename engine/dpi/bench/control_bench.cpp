/* The capture road's control callback, called after every packet: its cost when control is not
 * due (the common case) and when it is. */
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "dpi/capture_control.h"
#include "nv/nv_config.h"

namespace {

void BM_ControlNotDue(benchmark::State &state) {
    uint64_t now = 1000000;
    pcap_telemetry_callback(nullptr, now, false);
    for (auto _ : state) pcap_telemetry_callback(nullptr, now, false);
}

void BM_ControlDue(benchmark::State &state) {
    g_config.stats_interval_sec = 0; /* the periodic line would time the terminal */
    uint64_t now = 1000000;
    for (auto _ : state) {
        /* 150 ms apart: each call does a statistics pass and the whole control pass. */
        now += 150;
        pcap_telemetry_callback(nullptr, now, true);
    }
}

} /* namespace */

BENCHMARK(BM_ControlNotDue);
BENCHMARK(BM_ControlDue);
BENCHMARK_MAIN();
