/*
 * Replay throughput: ~1 M frames over 50k flows (TCP with handshake and FINs, UDP, IPv4 and
 * some IPv6, frames of 60 to 1500 bytes, each flow living about ten seconds of capture time
 * within a hundred seconds) through the capture
 * pipeline with no plug-ins, next to libpcap's bare read loop over the same file, with no flow
 * log, with JSON lines and with the Parquet history. The flow-log runs last until every record
 * is written; "dropped" counts records refused by the logger or its back ends (must be 0).
 *
 * NV_BENCH_CAPTURE names the capture file (made there when missing), so scripts/bench-replay
 * can time other tools on the same file.
 */
#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "capture/pcap_state.h"
#include "flowlog/flowlog_internal.h"
#include "nv/nv_config.h"
#include "nv/nv_flow.h"
#include "nv/nv_flowlog.h"
#include "nv/nv_pcap.h"
#include "nv/nv_plugin_dispatch.h"
#include "nv/nv_plugin_host.h"
#include "nv/nv_running_config.h"

namespace {

constexpr uint32_t kFrames = 1000000;
constexpr uint32_t kFlows = 50000;
constexpr uint32_t kFramesPerFlow = kFrames / kFlows;

std::string scratch_dir() {
    static std::string dir;
    if (dir.empty()) {
        char pattern[] = "/tmp/nv-bench-XXXXXX";
        dir = mkdtemp(pattern);
    }
    return dir;
}

void put16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

/* One Ethernet frame of a flow: IPv4 or IPv6, TCP or UDP, the given IP payload length. */
std::vector<uint8_t> frame_of(uint32_t flow, bool v6, bool tcp, bool from_client, uint32_t l4_payload, uint8_t flags) {
    const uint32_t l4 = (tcp ? 20 : 8) + l4_payload;
    const uint32_t ip_header = v6 ? 40 : 20;
    std::vector<uint8_t> b(14 + ip_header + l4, 0);
    b[12] = v6 ? 0x86 : 0x08;
    b[13] = v6 ? 0xDD : 0x00;
    uint8_t client[16] = {}, server[16] = {};
    if (v6) {
        client[0] = server[0] = 0xfd;
        client[13] = uint8_t(flow >> 16), client[14] = uint8_t(flow >> 8), client[15] = uint8_t(flow);
        server[15] = uint8_t(1 + flow % 200);
    } else {
        client[0] = 10, client[1] = uint8_t(flow >> 16), client[2] = uint8_t(flow >> 8), client[3] = uint8_t(flow);
        server[0] = 192, server[1] = 0, server[2] = 2, server[3] = uint8_t(1 + flow % 200);
    }
    const uint8_t *src = from_client ? client : server, *dst = from_client ? server : client;
    size_t at = 14;
    if (v6) {
        b[at] = 0x60;
        put16(b, at + 4, uint16_t(l4));
        b[at + 6] = tcp ? 6 : 17;
        b[at + 7] = 64;
        std::copy(src, src + 16, b.begin() + long(at + 8));
        std::copy(dst, dst + 16, b.begin() + long(at + 24));
    } else {
        b[at] = 0x45;
        put16(b, at + 2, uint16_t(20 + l4));
        b[at + 8] = 64;
        b[at + 9] = tcp ? 6 : 17;
        std::copy(src, src + 4, b.begin() + long(at + 12));
        std::copy(dst, dst + 4, b.begin() + long(at + 16));
    }
    at += ip_header;
    const uint16_t client_port = uint16_t(10000 + flow % 50000), server_port = tcp ? 443 : 53;
    put16(b, at, from_client ? client_port : server_port);
    put16(b, at + 2, from_client ? server_port : client_port);
    if (tcp) {
        b[at + 12] = 0x50;
        b[at + 13] = flags;
    } else {
        put16(b, at + 4, uint16_t(l4));
    }
    return b;
}

void write_capture(const std::string &path) {
    struct timed {
        uint64_t us;
        uint32_t flow, index;
    };
    std::mt19937 rng(7);
    std::vector<timed> order;
    order.reserve(kFrames);
    for (uint32_t f = 0; f < kFlows; f++) {
        uint64_t t = uint64_t(rng() % 100000) * 1000;
        for (uint32_t k = 0; k < kFramesPerFlow; k++) {
            order.push_back({t, f, k});
            t += 100000 + rng() % 800000;
        }
    }
    std::sort(order.begin(), order.end(), [](const timed &a, const timed &b) { return a.us < b.us; });
    std::ofstream out(path, std::ios::binary);
    auto w32 = [&](uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
    auto w16 = [&](uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
    w32(0xa1b2c3d4), w16(2), w16(4), w32(0), w32(0), w32(65535), w32(1);
    const uint64_t base_us = 1700000000ull * 1000000ull;
    for (const timed &t : order) {
        const bool v6 = t.flow % 8 == 0, tcp = t.flow % 3 != 0, from_client = t.index % 2 == 0;
        const uint32_t payload =
            from_client ? 40 + (t.flow * 7 + t.index * 13) % 200 : 200 + (t.flow * 31 + t.index) % 1200;
        /* TCP opens with SYN, SYN-ACK and ends with a FIN each way; UDP flows just go quiet. */
        uint8_t flags = 0x18;
        if (t.index == 0)
            flags = 0x02;
        else if (t.index == 1)
            flags = 0x12;
        else if (t.index + 2 >= kFramesPerFlow)
            flags = 0x11;
        const std::vector<uint8_t> frame = frame_of(t.flow, v6, tcp, from_client, payload, flags);
        const uint64_t us = base_us + t.us;
        w32(uint32_t(us / 1000000)), w32(uint32_t(us % 1000000)), w32(uint32_t(frame.size())),
            w32(uint32_t(frame.size()));
        out.write(reinterpret_cast<const char *>(frame.data()), std::streamsize(frame.size()));
    }
}

const std::string &replay_file() {
    static std::string path;
    if (!path.empty()) return path;
    const char *given = std::getenv("NV_BENCH_CAPTURE");
    path = given != nullptr && given[0] != '\0' ? given : scratch_dir() + "/replay.pcap";
    if (!std::filesystem::exists(path)) write_capture(path);
    return path;
}

/* One pass of libpcap's own read loop over the file: the floor the pipeline is compared with. */
uint64_t bare_read(const std::string &path) {
    char err[PCAP_ERRBUF_SIZE];
    pcap_t *p = pcap_open_offline(path.c_str(), err);
    pcap_pkthdr *h;
    const u_char *d;
    uint64_t frames = 0, bytes = 0;
    while (pcap_next_ex(p, &h, &d) == 1) {
        bytes += h->caplen;
        frames++;
    }
    benchmark::DoNotOptimize(bytes);
    pcap_close(p);
    return frames;
}

double bare_read_seconds(const std::string &path) {
    auto start = std::chrono::steady_clock::now();
    bare_read(path);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_BareLibpcapRead(benchmark::State &state) {
    const std::string &path = replay_file();
    uint64_t frames = 0;
    for (auto _ : state) frames += bare_read(path);
    state.SetItemsProcessed(int64_t(frames));
    state.counters["packets_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

enum flowlog_mode { kNoFlowLog, kJsonLines, kParquet };

std::string flowlog_config(flowlog_mode mode, const std::string &dir) {
    switch (mode) {
    case kNoFlowLog: return R"({"flow_logger": {"enabled": false}})";
    case kJsonLines:
        return R"({"flow_logger": {"backends": {"lines": {"enabled": true, "type": "json", "path": ")" + dir +
               R"(/flows.jsonl"}}}})";
    case kParquet:
        return R"({"flow_logger": {"backends": {"store": {"enabled": true, "type": "parquet", "path": ")" + dir +
               R"(/store", "retention": {"enabled": false}}}}})";
    }
    return "{}";
}

/* Replays the file until every record is written: the replay, the shutdown flush and the
 * logger's final drain (its back ends' last files included). */
void BM_CaptureReplay(benchmark::State &state) {
    const auto mode = static_cast<flowlog_mode>(state.range(0));
    const std::string &path = replay_file();
    g_config.max_flows = 65536;
    g_config.buffer_ring_bytes = 256;
    const double bare = bare_read_seconds(path);
    double replay = 0;
    uint64_t frames = 0, records = 0, dropped = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string dir = scratch_dir() + "/run";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        cJSON *doc = cJSON_Parse(flowlog_config(mode, dir).c_str());
        nv_running_config_cleanup();
        g_running_config.valid = 1;
        nv_plugin_runtime_discover_from_json();
        nv_pcap_init(doc);
        nv_plugin_runtime_activate_with_flow_table(nv_pcap_get_flow_table());
        nv_plugin_runtime_thread_init(0);
        nv_plugin_runtime_bringup_first_image(nullptr);
        cJSON_Delete(doc);
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        const int64_t n = nv_pcap_process_file(path.c_str());
        nv_flow_table_flush(nv_pcap_get_flow_table());
        nv_flowlog *logger = nv_flowlog_get_instance();
        if (logger != nullptr) nv_flowlog_stop(logger);
        replay += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        frames += uint64_t(n > 0 ? n : 0);
        if (logger != nullptr) {
            nv_flowlog_stats s{};
            nv_flowlog_get_stats(logger, &s);
            records += s.records_enqueued;
            dropped += s.records_dropped + s.write_errors;
            for (size_t i = 0; i < logger->backend_count; i++) {
                nv_backend_stats b{};
                nv_backend_get_stats(logger->backends[i], &b);
                dropped += b.write_failures;
            }
        }
        nv_pcap_cleanup();
        state.ResumeTiming();
    }
    const double iterations = double(state.iterations());
    state.SetItemsProcessed(int64_t(frames));
    state.counters["packets_per_s"] = double(frames) / replay;
    state.counters["records"] = double(records) / iterations;
    state.counters["dropped"] = double(dropped) / iterations;
    /* How many bare libpcap passes one pipeline pass costs. */
    state.counters["x_bare_read"] = replay / iterations / bare;
}

} /* namespace */

BENCHMARK(BM_BareLibpcapRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CaptureReplay)
    ->ArgName("flowlog")
    ->Arg(kNoFlowLog)
    ->Arg(kJsonLines)
    ->Arg(kParquet)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
