#include <benchmark/benchmark.h>

#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "nv/nv_config.h"
#include "nv/nv_plugin_loader.h"
#include "plugin/plugin_bundle_load.h"
#include "plugin/plugin_sha256.h"

namespace {

const std::vector<unsigned char> &megabyte() {
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> bytes(1 << 20);
        for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<unsigned char>(i * 131 + 7);
        return bytes;
    }();
    return data;
}

void own_digest(const std::vector<unsigned char> &data, uint8_t digest[32]) {
    plugin_sha256 context;
    plugin_sha256_init(&context);
    for (size_t at = 0; at < data.size(); at += 4096) plugin_sha256_update(&context, data.data() + at, 4096);
    plugin_sha256_final(&context, digest);
}

void BM_PluginSha256Own(benchmark::State &state) {
    uint8_t digest[32];
    for (auto _ : state) {
        own_digest(megabyte(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_PluginSha256Own);

void BM_PluginSha256OpenSsl(benchmark::State &state) {
    uint8_t digest[32];
    for (auto _ : state) {
        SHA256(megabyte().data(), megabyte().size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_PluginSha256OpenSsl);

/* The runtime's digest of 1 MiB against OpenSSL's, timed in turns: own_over_openssl is how many
 * times longer ours takes. */
void BM_PluginSha256Ratio(benchmark::State &state) {
    using clock = std::chrono::steady_clock;
    clock::duration own{}, openssl{};
    uint8_t digest[32];
    for (auto _ : state) {
        const auto t0 = clock::now();
        own_digest(megabyte(), digest);
        const auto t1 = clock::now();
        SHA256(megabyte().data(), megabyte().size(), digest);
        const auto t2 = clock::now();
        own += t1 - t0;
        openssl += t2 - t1;
        benchmark::DoNotOptimize(digest);
    }
    state.counters["own_over_openssl"] = static_cast<double>(own.count()) / static_cast<double>(openssl.count());
}
BENCHMARK(BM_PluginSha256Ratio);

/* One bundle load of a 1 MiB plug-in in strict mode: the path checks, the manifest, the digest
 * by path and through the pinned descriptor, the image examination and the mapping; then the
 * unload. */
void BM_PluginBundleLoad1MiB(benchmark::State &state) {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/nv-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no private folder");
        return;
    }
    const std::string dir = std::string(pattern) + "/big";
    fs::create_directories(dir);
    fs::copy_file(NV_FIXTURE_LARGE, dir + "/plugin.so");
    for (const char *name : {"/plugin.jsonc", "/config.schema.json"}) {
        FILE *f = std::fopen((dir + name).c_str(), "w");
        std::fputs("{}\n", f);
        std::fclose(f);
    }
    const std::string manifest = "cd '" + dir + "' && sha256sum plugin.so | sed 's/^/sha256:/' > .manifest.sha256";
    if (std::system(manifest.c_str()) != 0) {
        state.SkipWithError("sha256sum failed");
        return;
    }
    g_config.plugin_trust_strict = true;
    const std::string so = dir + "/plugin.so", config = dir + "/plugin.jsonc", schema = dir + "/config.schema.json";
    const plugin_bundle_paths paths{dir.c_str(), config.c_str(), so.c_str(), schema.c_str(), ""};
    nv_plugin_entry entry;
    if (plugin_load_bundle_paths(&entry, paths) != 0 || nv_plugin_activate(&entry, "{}") != 0) {
        state.SkipWithError("the fixture did not load");
        return;
    }
    nv_plugin_unload_all();
    nv_plugin_reset_flow_state_slots();
    for (auto _ : state) {
        if (plugin_load_bundle_paths(&entry, paths) != 0) state.SkipWithError("load failed");
        nv_plugin_unload_all();
    }
    fs::remove_all(pattern);
}
BENCHMARK(BM_PluginBundleLoad1MiB)->Unit(benchmark::kMicrosecond);

} /* namespace */
