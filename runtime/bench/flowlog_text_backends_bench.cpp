/* Records per second and bytes per record of the CSV and TOON back ends beside the JSON-lines
 * one, on the same record, flushing every 1000 records. */
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cJSON.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_flowlog_record.h"
#include "nv/nv_flowlog_backend.h"
#include "nv/nv_flowlog_record.h"
#include "support/temp_dir.h"

namespace {

nv_flowlog_record text_bench_record() {
    nv_flowlog_record r = bench_flowlog_record();
    std::snprintf(r.subscriber_name, sizeof r.subscriber_name, "Ann's phone, kitchen");
    return r;
}

/* arg: 0 json, 1 csv, 2 toon compact, 3 toon expanded */
void BM_TextBackendWrite(benchmark::State &state) {
    static const char *const kConfigs[] = {
        R"("type":"json")",
        R"("type":"csv")",
        R"("type":"toon")",
        R"("type":"toon","compact":false)",
    };
    const nvtest::temp_dir dir;
    const std::string path = dir / "flows.out";
    nv_backend_register_builtins();
    const std::string text = std::string("{") + kConfigs[state.range(0)] + R"(,"path":")" + path +
                             R"(","flush_interval":1000,"rotate_size_mb":64,"rotate_count":1})";
    cJSON *config = cJSON_Parse(text.c_str());
    nv_flowlog_backend *backend = nv_backend_create(config);
    cJSON_Delete(config);
    if (backend == nullptr) {
        state.SkipWithError("back end not created");
        return;
    }
    nv_flowlog_record record = text_bench_record();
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
BENCHMARK(BM_TextBackendWrite)->ArgName("json0_csv1_toon2_toonx3")->DenseRange(0, 3);

} /* namespace */
