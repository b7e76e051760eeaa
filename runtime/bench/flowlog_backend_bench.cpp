/* Records per second through the "json" back end, compact and pretty, and bytes per record. */
#include <benchmark/benchmark.h>

#include <cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <arpa/inet.h>
#include <unistd.h>

#include "bench_flowlog_record.h"
#include "nv/nv_flowlog_backend.h"
#include "nv/nv_flowlog_record.h"
#include "support/temp_dir.h"

namespace {

/* args: pretty (0/1), flush_interval */
void BM_JsonBackendWrite(benchmark::State &state) {
    const nvtest::temp_dir dir;
    std::string path = dir / "flows.jsonl";
    nv_backend_register_builtins();
    std::string text = "{\"type\":\"json\",\"path\":\"" + path +
                       "\",\"pretty\":" + (state.range(0) != 0 ? "true" : "false") +
                       ",\"flush_interval\":" + std::to_string(state.range(1)) + ",\"rotate_size_mb\":64}";
    cJSON *config = cJSON_Parse(text.c_str());
    nv_flowlog_backend *backend = nv_backend_create(config);
    cJSON_Delete(config);
    if (backend == nullptr) {
        state.SkipWithError("json back end not created");
        return;
    }
    nv_flowlog_record record = bench_flowlog_record();
    nv_flowlog_names names{};
    std::snprintf(names.base_app, sizeof names.base_app, "tls");
    std::snprintf(names.app, sizeof names.app, "example");
    for (auto _ : state) {
        record.flow_id++;
        if (nv_backend_write(backend, &record, &names) != 0) {
            state.SkipWithError("write failed");
            break;
        }
    }
    nv_backend_stats stats{};
    nv_backend_get_stats(backend, &stats);
    state.SetItemsProcessed(static_cast<int64_t>(stats.records_written));
    state.counters["bytes_per_record"] =
        stats.records_written != 0 ? static_cast<double>(stats.bytes_written) / stats.records_written : 0;
    nv_backend_destroy(backend);
}
BENCHMARK(BM_JsonBackendWrite)
    ->ArgNames({"pretty", "flush_every"})
    ->Args({0, 0})
    ->Args({0, 64})
    ->Args({1, 0})
    ->Args({1, 64});

} /* namespace */
