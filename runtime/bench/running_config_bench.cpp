/* Building a running configuration of 127 plug-in bundles (each with a schema and a checked
 * config) and 127 overrides, in a private tree. */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <sys/stat.h>

#include <cjson/cJSON.h>

#include "nv/nv_config.h"
#include "nv/nv_running_config.h"

namespace {

void write(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

void BM_RunningConfig127Bundles(benchmark::State &state) {
    char pattern[] = "/tmp/nv-runcfg-bench-XXXXXX";
    const std::string root = mkdtemp(pattern);
    const std::string plugins = root + "/plugins", overrides = root + "/overrides";
    mkdir(plugins.c_str(), 0700);
    mkdir(overrides.c_str(), 0700);
    for (int i = 0; i < 127; i++) {
        const std::string id = "plugin" + std::to_string(i), dir = plugins + "/" + id;
        mkdir(dir.c_str(), 0700);
        write(dir + "/plugin.so", "");
        write(dir + "/config.schema.json",
              R"({"type":"object","properties":{"port":{"type":"integer","minimum":1,"maximum":65535},)"
              R"("host":{"type":"string","pattern":"^[a-z0-9.-]+$"},"tls":{"type":"object","properties":)"
              R"({"verify":{"type":"boolean"}}}},"additionalProperties":false})");
        write(dir + "/plugin.jsonc",
              "// vendor settings\n{\"id\":\"" + id + "\",\"enabled\":true,\"order\":" + std::to_string(i % 7) +
                  ",\"config\":{\"port\":80,\"host\":\"example.org\",\"tls\":{\"verify\":true}}}");
        write(overrides + "/" + id + ".jsonc", R"({"config":{"port":8080,"tls":{"verify":false}}})");
    }
    const std::string config = root + "/config.jsonc";
    write(config, R"({"version":3,"engine":{"plugin_trust":{"mode":"permissive"},"plugin_root":")" + plugins +
                      R"(","plugin_override_root":")" + overrides +
                      R"("},"direction":{"local_subnets":["10.0.0.0/8"]},"flow_table":{"buffer_ring_bytes":256}})");
    cJSON *engine = nullptr;
    if (nv_config_load(config.c_str()) != 0 || (engine = nv_config_load_json(config.c_str())) == nullptr) {
        state.SkipWithError("configuration did not load");
    } else {
        auto preview = std::make_unique<nv_running_config>();
        for (auto _ : state) {
            if (nv_running_config_build_preview(preview.get(), engine, config.c_str()) != 0) {
                state.SkipWithError("preview failed");
                break;
            }
            nv_running_config_release(preview.get());
        }
    }
    cJSON_Delete(engine);
    std::system(("rm -rf '" + root + "'").c_str());
}
BENCHMARK(BM_RunningConfig127Bundles)->Unit(benchmark::kMillisecond);

} /* namespace */
