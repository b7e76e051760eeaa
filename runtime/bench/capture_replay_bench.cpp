/*
 * Replay throughput: ~1 M UDP frames over 50k flows through the capture pipeline with no
 * plug-ins, next to libpcap's bare read loop over the same file.
 */
#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "capture/pcap_state.h"
#include "nv/nv_config.h"
#include "nv/nv_pcap.h"
#include "nv/nv_plugin_dispatch.h"

namespace {

constexpr uint32_t kFrames = 1000000;
constexpr uint32_t kFlows = 50000;

const std::string &replay_file() {
    static std::string path;
    if (!path.empty()) return path;
    char dir[] = "/tmp/nv-bench-XXXXXX";
    path = std::string(mkdtemp(dir)) + "/replay.pcap";
    std::ofstream out(path, std::ios::binary);
    auto w32 = [&](uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
    auto w16 = [&](uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
    w32(0xa1b2c3d4), w16(2), w16(4), w32(0), w32(0), w32(65535), w32(1);
    unsigned char frame[14 + 20 + 8 + 64] = {0};
    frame[12] = 0x08;
    frame[14] = 0x45;
    frame[16] = 0, frame[17] = 20 + 8 + 64;
    frame[22] = 64, frame[23] = 17;
    frame[26] = 10, frame[30] = 10, frame[33] = 1;
    frame[38] = 0, frame[39] = 8 + 64;
    for (uint32_t i = 0; i < kFrames; i++) {
        const uint32_t flow = i % kFlows;
        frame[27] = static_cast<unsigned char>(flow >> 16), frame[28] = static_cast<unsigned char>(flow >> 8);
        frame[29] = static_cast<unsigned char>(flow);
        frame[34] = 0x30, frame[35] = 0x39, frame[36] = 0, frame[37] = 53;
        w32(1000 + i / 100000), w32(i % 1000000), w32(sizeof(frame)), w32(sizeof(frame));
        out.write(reinterpret_cast<const char *>(frame), sizeof(frame));
    }
    return path;
}

// One pass of libpcap's own read loop over the file: the floor the pipeline is compared with.
void bare_read(const std::string &path) {
    char err[PCAP_ERRBUF_SIZE];
    pcap_t *p = pcap_open_offline(path.c_str(), err);
    pcap_pkthdr *h;
    const u_char *d;
    uint64_t bytes = 0;
    while (pcap_next_ex(p, &h, &d) == 1) bytes += h->caplen;
    benchmark::DoNotOptimize(bytes);
    pcap_close(p);
}

double bare_read_seconds(const std::string &path) {
    auto start = std::chrono::steady_clock::now();
    bare_read(path);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_BareLibpcapRead(benchmark::State &state) {
    const std::string &path = replay_file();
    for (auto _ : state) bare_read(path);
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.SetBytesProcessed(state.iterations() * kFrames * 106);
}

void BM_CaptureReplay(benchmark::State &state) {
    const std::string &path = replay_file();
    g_config.max_flows = 65536;
    g_config.buffer_ring_bytes = 256;
    nv_plugin_runtime_bringup_empty_image();
    nv_plugin_runtime_thread_init(0);
    const double bare = bare_read_seconds(path);
    double replay = 0;
    for (auto _ : state) {
        state.PauseTiming();
        nv_pcap_init(nullptr);
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(nv_pcap_process_file(path.c_str()));
        replay += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        nv_pcap_cleanup();
        nv_plugin_runtime_bringup_empty_image();
        nv_plugin_runtime_thread_init(0);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.SetBytesProcessed(state.iterations() * kFrames * 106);
    // How many bare libpcap passes one pipeline pass costs.
    state.counters["x_bare_read"] = replay / static_cast<double>(state.iterations()) / bare;
}

}  // namespace

BENCHMARK(BM_BareLibpcapRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CaptureReplay)->Unit(benchmark::kMillisecond)->Iterations(3);
