/* Carry-over save and load of many flows, beside writing and syncing the same bytes: the
 * ratio of the two is what the format and the claim cost over the disk. */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "nv/nv_app_registry.h"
#include "nv/nv_carryover.h"
#include "nv/nv_config.h"
#include "nv/nv_flow.h"

namespace {

constexpr uint64_t kSavedAt = 1700000000000ull;
constexpr const char *kBoot = "bench-boot";

struct Place {
    std::string dir;
    nv_carryover_settings settings{};
    Place() {
        char templ[] = "/tmp/nv-carryover-bench.XXXXXX";
        dir = mkdtemp(templ);
        settings.enabled = 1;
        settings.protocols = NV_CARRYOVER_TCP;
        settings.max_downtime_sec = 120;
        std::snprintf(settings.path, sizeof settings.path, "%s/flows", dir.c_str());
    }
    ~Place() {
        nv_carryover_load_at(nullptr, 0, "");
        std::string cmd = "rm -rf '" + dir + "'";
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
};

nv_flow_table *named_flows(uint32_t flows) {
    nv_flow_table *t = nv_flow_table_init(flows, 0, 256);
    nv_ip_addr server{};
    server.addr[0] = 192;
    server.addr[1] = 168;
    server.version = 4;
    for (uint32_t n = 0; n < flows; ++n) {
        nv_ip_addr client{};
        client.addr[0] = 10;
        client.addr[1] = static_cast<uint8_t>(n >> 16);
        client.addr[2] = static_cast<uint8_t>(n >> 8);
        client.addr[3] = static_cast<uint8_t>(n);
        client.version = 4;
        nv_flow_lookup_result r = nv_flow_lookup_ipaddr(t, &client, &server, 40000, 443, 6, 60, 1000000000ull);
        r.flow->base_app = 11;
        r.flow->app = static_cast<uint16_t>(30 + (n & 3));
        nv_flow_release(t, r.flow);
    }
    return t;
}

int32_t online_reader() {
    nv_app_registry_init(64);
    const int32_t slot = nv_app_registry_thread_alloc_slot();
    nv_app_registry_thread_online(slot);
    return slot;
}

void BM_CarryoverSave(benchmark::State &state) {
    const int32_t reader = online_reader();
    Place place;
    nv_flow_table *t = named_flows(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(nv_carryover_save_at(t, &place.settings, kSavedAt, kBoot));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    nv_flow_table_cleanup(t);
    nv_app_registry_thread_offline(reader);
    nv_app_registry_thread_free_slot(reader);
}

void BM_CarryoverLoad(benchmark::State &state) {
    const int32_t reader = online_reader();
    Place place;
    nv_flow_table *t = named_flows(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        nv_carryover_save_at(t, &place.settings, kSavedAt, kBoot);
        state.ResumeTiming();
        benchmark::DoNotOptimize(nv_carryover_load_at(&place.settings, kSavedAt, kBoot));
        state.PauseTiming();
        nv_carryover_commit();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    nv_flow_table_cleanup(t);
    nv_app_registry_thread_offline(reader);
    nv_app_registry_thread_free_slot(reader);
}

/* The floor: the same number of bytes written to a new file, synced and renamed. */
void BM_WriteSyncSameBytes(benchmark::State &state) {
    Place place;
    const std::vector<char> bytes(104 + 56 * static_cast<size_t>(state.range(0)) + 64, 'x');
    const std::string temp = place.dir + "/temp", final_path = place.dir + "/final";
    for (auto _ : state) {
        const int fd = open(temp.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
        benchmark::DoNotOptimize(write(fd, bytes.data(), bytes.size()));
        fsync(fd);
        close(fd);
        rename(temp.c_str(), final_path.c_str());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_CarryoverSave)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CarryoverLoad)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSyncSameBytes)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

} /* namespace */
