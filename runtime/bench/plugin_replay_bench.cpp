/*
 * The plug-in host on the packet path and the control path, over bundles of the dispatch
 * test plug-in (no output configured, so its hooks only do their work): the per-packet cost
 * of a replay with the built-in L4 classifier alone and with 1 and 8 plug-ins (x_l4_only:
 * the ratio to the L4-only replay of the same file), how long publishing a dispatch image
 * takes while a replay runs, and a live configuration update of one plug-in from its file
 * on disk to the committed change.
 */
#include <benchmark/benchmark.h>

#include <cjson/cJSON.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "nv/nv_config.h"
#include "nv/nv_pcap.h"
#include "nv/nv_plugin_dispatch.h"
#include "nv/nv_plugin_host.h"
#include "nv/nv_plugin_runtime.h"
#include "nv/nv_running_config.h"
#include "nv/nv_telemetry.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFlows = 5000;
constexpr uint32_t kPacketsPerFlow = 40;

/* The fixtures, each a bundle of its own id; "dependent" needs "recorder" before it. */
const char *const kFixtures[] = {"recorder", "settled", "updater", "dependent", "high", "low", "sni", "listener"};

std::string scratch() {
    static std::string dir;
    if (dir.empty()) {
        char pattern[] = "/tmp/nv-host-bench-XXXXXX";
        dir = mkdtemp(pattern);
    }
    return dir;
}

void write_text(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::trunc) << text; }

void put(std::ofstream &out, uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); }

/* One Ethernet/IPv4 frame of flow, TCP or UDP, with 100 payload bytes. */
std::vector<uint8_t> frame_of(uint32_t flow, bool from_client) {
    const bool tcp = flow % 2 == 0;
    const uint32_t l4 = (tcp ? 20u : 8u) + 100u;
    std::vector<uint8_t> b(14 + 20 + l4, 0x5a);
    std::fill(b.begin(), b.begin() + 14 + 20 + (tcp ? 20 : 8), 0);
    b[12] = 0x08;
    b[14] = 0x45;
    b[16] = uint8_t((20 + l4) >> 8), b[17] = uint8_t(20 + l4);
    b[22] = 64;
    b[23] = tcp ? 6 : 17;
    const uint8_t client[4] = {10, uint8_t(flow >> 16), uint8_t(flow >> 8), uint8_t(flow)};
    const uint8_t server[4] = {192, 0, 2, uint8_t(1 + flow % 200)};
    std::copy(from_client ? client : server, (from_client ? client : server) + 4, b.begin() + 26);
    std::copy(from_client ? server : client, (from_client ? server : client) + 4, b.begin() + 30);
    const uint16_t cport = uint16_t(20000 + flow % 40000), sport = tcp ? 8443 : 5353;
    const uint16_t src = from_client ? cport : sport, dst = from_client ? sport : cport;
    b[34] = uint8_t(src >> 8), b[35] = uint8_t(src), b[36] = uint8_t(dst >> 8), b[37] = uint8_t(dst);
    if (tcp) {
        b[46] = 0x50;
        b[47] = 0x18;
    } else {
        b[38] = uint8_t(l4 >> 8), b[39] = uint8_t(l4);
    }
    return b;
}

/* kFlows flows of kPacketsPerFlow packets each, interleaved, one millisecond apart. */
const std::string &replay_file() {
    static std::string path;
    if (!path.empty()) return path;
    path = scratch() + "/host.pcap";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    put(out, 0xa1b2c3d4u);
    put(out, 0x00040002u);
    put(out, 0);
    put(out, 0);
    put(out, 65535);
    put(out, 1);
    uint64_t ms = 1700000000000ull;
    for (uint32_t round = 0; round < kPacketsPerFlow; round++)
        for (uint32_t flow = 0; flow < kFlows; flow++, ms++) {
            const auto frame = frame_of(flow, round % 2 == 0);
            put(out, uint32_t(ms / 1000));
            put(out, uint32_t(ms % 1000 * 1000));
            put(out, uint32_t(frame.size()));
            put(out, uint32_t(frame.size()));
            out.write(reinterpret_cast<const char *>(frame.data()), long(frame.size()));
        }
    return path;
}

/* Bundles of the first count fixtures under a fresh plug-in root, and the configuration. */
std::string prepare_tree(size_t count) {
    const std::string tree = scratch() + "/tree";
    fs::remove_all(tree);
    fs::create_directories(tree + "/plugins");
    fs::create_directories(tree + "/overrides");
    for (size_t i = 0; i < count; i++) {
        const std::string id = kFixtures[i], dir = tree + "/plugins/" + id;
        fs::create_directories(dir);
        fs::copy_file(std::string(NV_DISPATCH_FIXTURE_DIR) + "/dispatch-" + id + ".so", dir + "/plugin.so");
        ::chmod((dir + "/plugin.so").c_str(), 0755);
        write_text(dir + "/plugin.jsonc", "{\"id\": \"" + id + "\", \"enabled\": true, \"config\": {}}\n");
        write_text(dir + "/config.schema.json", "{\"type\": \"object\"}\n");
        const std::string sum = "cd '" + dir + "' && sha256sum plugin.so | sed 's/^/sha256:/' > .manifest.sha256";
        if (std::system(sum.c_str()) != 0) return "";
    }
    const std::string config = tree + "/config.jsonc";
    write_text(config, "{\"version\": 3, \"engine\": {\"plugin_trust\": {\"mode\": \"permissive\"}, \"plugin_root\": \"" +
                           tree + "/plugins\", \"plugin_override_root\": \"" + tree +
                           "/overrides\"}, \"direction\": {\"local_subnets\": [\"10.0.0.0/8\"]}, "
                           "\"flow_table\": {\"buffer_ring_bytes\": 256}}\n");
    return config;
}

cJSON *g_engine = nullptr;

/* The real start-up order over count fixtures: false when a step failed. */

/* Telemetry start publishes the first dispatch image; the registry lives as long as the run. */
int start_telemetry() {
    static nv_telemetry *registry = nv_telemetry_init_headless();
    nv_plugin_runtime_stats_init();
    return nv_plugin_runtime_telemetry_init(registry);
}

bool host_start(size_t count) {
    unsetenv("NV_PLUGIN_ROOT");
    unsetenv("NV_PLUGIN_OVERRIDE_ROOT");
    const std::string config = prepare_tree(count);
    if (config.empty() || nv_config_load(config.c_str()) != 0) return false;
    g_config.max_flows = 65536;
    cJSON_Delete(g_engine);
    g_engine = nv_config_load_json(config.c_str());
    nv_running_config_cleanup();
    if (g_engine == nullptr || nv_running_config_init(g_engine, config.c_str()) != 0) return false;
    cJSON *capture = cJSON_Parse(R"({"flow_logger": {"enabled": false}})");
    const bool captured = nv_plugin_runtime_discover_from_json() == 0 && nv_pcap_init(capture) == 0;
    cJSON_Delete(capture);
    return captured &&
           nv_plugin_runtime_activate_with_flow_table(nv_pcap_get_flow_table()) == 0 &&
           nv_plugin_runtime_thread_init(0) == 0 && start_telemetry() == 0;
}

double g_l4_only_ns_per_packet = 0;

void BM_ReplayThroughPlugins(benchmark::State &state) {
    const auto count = size_t(state.range(0));
    const std::string &path = replay_file();
    double seconds = 0;
    uint64_t packets = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!host_start(count)) {
            state.SkipWithError("plug-in host did not start");
            nv_pcap_cleanup();
            return;
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const int64_t n = nv_pcap_process_file(path.c_str());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        packets += uint64_t(n > 0 ? n : 0);
        nv_pcap_cleanup();
        state.ResumeTiming();
    }
    const double ns = seconds * 1e9 / double(packets);
    if (count == 0) g_l4_only_ns_per_packet = ns;
    state.SetItemsProcessed(int64_t(packets));
    state.counters["ns_per_packet"] = ns;
    if (g_l4_only_ns_per_packet > 0) state.counters["x_l4_only"] = ns / g_l4_only_ns_per_packet;
}

/* Image publications on a control thread for as long as a replay through one plug-in runs. */
void BM_ImagePublishDuringReplay(benchmark::State &state) {
    const std::string &path = replay_file();
    std::vector<double> latencies_us;
    for (auto _ : state) {
        state.PauseTiming();
        if (!host_start(1)) {
            state.SkipWithError("plug-in host did not start");
            nv_pcap_cleanup();
            return;
        }
        state.ResumeTiming();
        std::atomic<bool> replaying{true};
        std::thread control([&] {
            while (replaying.load()) {
                const auto start = std::chrono::steady_clock::now();
                nv_plugin_runtime_refresh_dispatch();
                latencies_us.push_back(
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            }
        });
        nv_pcap_process_file(path.c_str());
        replaying = false;
        control.join();
        state.PauseTiming();
        nv_pcap_cleanup();
        state.ResumeTiming();
    }
    if (latencies_us.empty()) return;
    std::sort(latencies_us.begin(), latencies_us.end());
    double sum = 0;
    for (const double v : latencies_us) sum += v;
    state.counters["publishes"] = double(latencies_us.size());
    state.counters["publish_us_mean"] = sum / double(latencies_us.size());
    state.counters["publish_us_p99"] = latencies_us[latencies_us.size() * 99 / 100];
    state.counters["publish_us_max"] = latencies_us.back();
}

/* A named reload of the updater: its file rewritten, previewed, prepared, applied through
 * its config_update hook and committed. */
void BM_ConfigUpdateRoundTrip(benchmark::State &state) {
    if (!host_start(3)) {
        state.SkipWithError("plug-in host did not start");
        nv_pcap_cleanup();
        return;
    }
    const std::string file = scratch() + "/tree/plugins/updater/plugin.jsonc";
    uint64_t round = 0, failures = 0;
    for (auto _ : state) {
        write_text(file, "{\"id\": \"updater\", \"enabled\": true, \"config\": {\"update\": \"accept\", \"round\": " +
                             std::to_string(++round) + "}}\n");
        nv_running_config preview{};
        nv_plugin_config_plan plan{};
        char error[128] = "";
        if (nv_running_config_build_named_preview(&preview, "updater") != 0 ||
            nv_plugin_prepare_config_transaction(&preview, "updater", 0, &plan, error, sizeof error) != 0 ||
            nv_plugin_apply_config_transaction(&plan, &preview, error, sizeof error) != 0 ||
            nv_running_config_commit_preview(&preview) != 0) {
            failures++;
            continue;
        }
        nv_plugin_commit_config_transaction(&plan, &g_running_config);
    }
    state.counters["failures"] = double(failures);
    nv_pcap_cleanup();
}

} /* namespace */

BENCHMARK(BM_ReplayThroughPlugins)
    ->ArgName("plugins")
    ->Arg(0)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_ImagePublishDuringReplay)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ConfigUpdateRoundTrip)->Unit(benchmark::kMicrosecond);
