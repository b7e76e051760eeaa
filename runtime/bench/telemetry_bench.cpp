/* Dispatching built-in commands through the control path of a started runtime. */
#include <benchmark/benchmark.h>

#include <cjson/cJSON.h>

#include <string>

#include "nv/nv_app_conf.h"
#include "nv/nv_config.h"
#include "nv/nv_pcap.h"
#include "nv/nv_plugin_dispatch.h"
#include "nv/nv_plugin_host.h"
#include "nv/nv_plugin_runtime.h"
#include "nv/nv_running_config.h"
#include "nv/nv_telemetry.h"

namespace {

void BM_Dispatch(benchmark::State &state, const char *command) {
    cJSON *doc = cJSON_Parse(R"({"flow_logger": {"enabled": false}, "direction": {"local_subnets": ["10.0.0.0/8"]}})");
    g_config.max_flows = 1024;
    g_config.buffer_ring_bytes = 256;
    nv_running_config_cleanup();
    g_running_config.valid = 1;
    nv_plugin_runtime_discover_from_json();
    nv_pcap_init(doc);
    nv_plugin_runtime_activate_with_flow_table(nv_pcap_get_flow_table());
    nv_plugin_runtime_thread_init(0);
    nv_telemetry *registry = nv_telemetry_init_headless();
    nv_app_conf settings{};
    settings.config_json = doc;
    nv_telemetry_set_user_data(registry, &settings);
    nv_plugin_runtime_stats_init();
    nv_plugin_runtime_telemetry_init(registry);
    std::string reply(1 << 20, '\0');
    int status = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(nv_telemetry_dispatch(registry, command, nullptr, reply.data(), reply.size(), &status));
    }
    if (status != NV_TELEMETRY_DISPATCH_OK) state.SkipWithError("the command was not offered");
    nv_pcap_cleanup();
    nv_telemetry_cleanup(registry);
    nv_running_config_cleanup();
    cJSON_Delete(doc);
}
BENCHMARK_CAPTURE(BM_Dispatch, show_config, "show config")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Dispatch, show_plugins, "show plugins")->Unit(benchmark::kMicrosecond);

} /* namespace */
