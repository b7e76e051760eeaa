/* Records per second through the logger thread into the json back end, compact and
 * pretty, and the bytes each record takes in the file. */
#include <benchmark/benchmark.h>

#include <cjson/cJSON.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "flowlog/flowlog_internal.h"
#include "nv/nv_app_registry.h"
#include "support/temp_dir.h"

namespace {

void BM_FlowlogJsonFile(benchmark::State &state) {
    const nvtest::temp_dir dir;
    const std::string path = dir / "flows.json";
    cJSON *config = cJSON_CreateObject();
    cJSON_AddStringToObject(config, "type", "json");
    cJSON_AddBoolToObject(config, "enabled", true);
    cJSON_AddStringToObject(config, "path", path.c_str());
    cJSON_AddBoolToObject(config, "pretty", state.range(0) != 0);
    const nv_flowlog_config settings{1, 2048, 64, 1000, 0, -1, 0};
    nv_flowlog *logger = nv_flowlog_init_config(&settings);
    nv_flowlog_set_clock_domain(logger, NV_FLOWLOG_CLOCK_CAPTURE);
    nv_app_registry_init(64);
    if (nv_flowlog_add_backend_json(logger, config) != 0 || nv_flowlog_start(logger) != 0) {
        state.SkipWithError("json back end unavailable");
        cJSON_Delete(config);
        nv_flowlog_cleanup(logger);
        return;
    }
    auto flow = std::make_unique<nv_flow>();
    flow->flow_id = 7;
    flow->src_ip.version = flow->dst_ip.version = 4;
    flow->proto = 6;
    flow->first_seen_ms = 1700000000000ull;
    flow->last_seen_ms = 1700000005000ull;
    flow->bytes_in = 123456;
    std::snprintf(flow->hostname, sizeof flow->hostname, "www.example.org");
    uint64_t t = flow->last_seen_ms;
    for (auto _ : state)
        while (nv_flowlog_update_at(logger, flow.get(), t++, 0) == 0) std::this_thread::yield();
    nv_flowlog_cleanup(logger); /* writes everything queued */
    struct stat st {};
    stat(path.c_str(), &st);
    state.SetItemsProcessed(state.iterations());
    state.counters["file_bytes_per_record"] =
        static_cast<double>(st.st_size) / static_cast<double>(state.iterations() == 0 ? 1 : state.iterations());
    cJSON_Delete(config);
}
BENCHMARK(BM_FlowlogJsonFile)->ArgName("pretty")->Arg(0)->Arg(1)->UseRealTime();

} /* namespace */
