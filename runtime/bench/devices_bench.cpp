/* The subscriber directory and the OUI registry: binding a new flow against a full table
 * (next to a bare scan of as many keys), edits with one and four writers, OUI lookups and the
 * real registry's load. */
#include <benchmark/benchmark.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "nv/nv_flow.h"
#include "nv/nv_oui.h"
#include "nv/nv_subnet.h"
#include "devices/subscriber_state.h"
#include "nv/nv_subscriber.h"

namespace {

const char *const kIeeeFile = "/usr/share/ieee-data/oui.csv";

uint32_t address(uint32_t i) { return htobe32(0x0A000000u + i + 1); } /* 10.0.0.0/8 */

/* A directory of entries DHCP devices. Publishing them one by one would copy the table once
 * per device, so the first snapshot is filled in place before anyone reads it. */
void fill(uint32_t entries) {
    const std::string json = "{\"subscriber\": {\"max_entries\": " + std::to_string(entries) + "}}";
    cJSON *root = cJSON_Parse(json.c_str());
    nv_subscriber_init(root);
    cJSON_Delete(root);
    directory_snapshot *snapshot = g_directory_pool.at(g_directory_root.load());
    for (uint32_t i = 0; i < entries; i++) {
        const uint64_t lifetime_handle = pool_reserve(g_lifetime_pool), revision_handle = pool_reserve(g_revision_pool);
        lifetime_record *lifetime = g_lifetime_pool.at(lifetime_handle);
        revision_record *revision = g_revision_pool.at(revision_handle);
        revision->source = 2;
        revision->name[0] = revision->device[0] = '\0';
        pool_publish(g_revision_pool, revision_handle);
        pool_retain(g_revision_pool, revision_handle);
        lifetime->active_flows.store(0);
        lifetime->last_seen.store(g_cached_now_sec.load());
        lifetime->current_revision.store(revision_handle);
        lifetime->generation = g_generation.fetch_add(1) + 1;
        lifetime->slot_index = i;
        lifetime->address = address(i);
        const uint8_t mac[6] = {0x00, 0x10, 0x20, static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8),
                                static_cast<uint8_t>(i)};
        std::memcpy(lifetime->mac, mac, 6);
        pool_publish(g_lifetime_pool, lifetime_handle);
        snapshot->pairs[i] = {lifetime_handle, revision_handle};
        snapshot->occupied++;
    }
}

/* A new flow of the device in the table's last slot: the directory's worst case. */
void BM_BindNewFlow(benchmark::State &state) {
    const auto entries = static_cast<uint32_t>(state.range(0));
    fill(entries);
    alignas(64) uint32_t networks[16] = {htobe32(0x0A000000u)}, masks[16] = {htobe32(0xFF000000u)};
    nv_direction_config direction{};
    direction.local_subnet_networks = networks;
    direction.local_subnet_masks = masks;
    direction.local_subnet_count = 1;
    nv_subnet_snapshot subnets{};
    nv_subnet_snapshot_build(&subnets, &direction);
    nv_flow flow{};
    const uint32_t device = address(entries - 1);
    std::memcpy(flow.src_ip.addr, &device, 4);
    flow.src_ip.version = 4;
    flow.dst_ip.version = 4;
    flow.dst_ip.addr[0] = 8;
    for (auto _ : state) {
        flow.subscriber_binding = 0;
        benchmark::DoNotOptimize(nv_subscriber_enrich_flow_once_in_snapshot(&flow, nullptr, &subnets));
        nv_subscriber_flow_free(&flow);
    }
    nv_subscriber_cleanup();
}
BENCHMARK(BM_BindNewFlow)->Arg(256)->Arg(65534);

/* The reference: finding the last of as many 32-bit keys. */
void BM_BareKeyScan(benchmark::State &state) {
    std::vector<uint32_t> keys(static_cast<size_t>(state.range(0)));
    for (uint32_t i = 0; i < keys.size(); i++) keys[i] = address(i);
    const uint32_t wanted = keys.back();
    for (auto _ : state) {
        benchmark::DoNotOptimize(keys.data());
        benchmark::DoNotOptimize(std::find(keys.begin(), keys.end(), wanted));
    }
}
BENCHMARK(BM_BareKeyScan)->Arg(256)->Arg(65534);

/* Publications of 256 addresses, alternating sources so every edit builds a snapshot. */
void BM_Edits(benchmark::State &state) {
    if (state.thread_index() == 0) fill(256);
    uint32_t i = static_cast<uint32_t>(state.thread_index()) * 64;
    const uint8_t mac[6] = {0x00, 0x10, 0x20, 0, 0, 1};
    for (auto _ : state) {
        benchmark::DoNotOptimize(nv_subscriber_update(address(i % 256), mac, static_cast<uint8_t>(2 + i % 2), nullptr,
                                                      nullptr));
        i++;
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) nv_subscriber_cleanup();
}
BENCHMARK(BM_Edits)->Threads(1)->Threads(4)->UseRealTime();

void BM_OuiLookup(benchmark::State &state) {
    if (nv_oui_init(kIeeeFile) != 0) {
        state.SkipWithError("no IEEE registry (ieee-data)");
        return;
    }
    uint32_t i = 0;
    for (auto _ : state) {
        const uint8_t mac[6] = {static_cast<uint8_t>(i * 7 & 0xFC), static_cast<uint8_t>(i >> 3), static_cast<uint8_t>(i), 1, 2, 3};
        benchmark::DoNotOptimize(nv_oui_lookup(mac));
        i++;
    }
    nv_oui_cleanup();
}
BENCHMARK(BM_OuiLookup);

void BM_OuiLoadRealRegistry(benchmark::State &state) {
    for (auto _ : state) {
        if (nv_oui_init(kIeeeFile) != 0) {
            state.SkipWithError("no IEEE registry (ieee-data)");
            return;
        }
        nv_oui_cleanup();
    }
}
BENCHMARK(BM_OuiLoadRealRegistry)->Unit(benchmark::kMillisecond);

} /* namespace */
