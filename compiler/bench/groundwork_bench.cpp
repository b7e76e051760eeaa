// The compiler's shared groundwork against its nearest standard counterparts: the
// canonical sort against std::sort, pools against sort-and-unique, the checksums against
// memcpy, address parsing against inet_pton.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "policy/net.h"
#include "policy/sort.h"
#include "signatures/framing.h"
#include "signatures/pools.h"
#include "verify/abi9_net_literal.h"

namespace {

// Range 0: random, 1: sorted, 2: many equal keys (16 values).
std::vector<uint32_t> keys(int shape, size_t n) {
    std::mt19937 rng(42);
    std::vector<uint32_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = shape == 1 ? static_cast<uint32_t>(i) : shape == 2 ? rng() % 16 : rng();
    return v;
}

bool less_u32(void *data, uint64_t i, uint64_t j) {
    auto *v = static_cast<uint32_t *>(data);
    return v[i] < v[j];
}

void swap_u32(void *data, uint64_t i, uint64_t j) {
    auto *v = static_cast<uint32_t *>(data);
    std::swap(v[i], v[j]);
}

void BM_SortGo(benchmark::State &state) {
    const std::vector<uint32_t> input = keys(static_cast<int>(state.range(0)), 1000000);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<uint32_t> v = input;
        state.ResumeTiming();
        nrc_sort_go(v.size(), less_u32, swap_u32, v.data());
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_SortGo)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_StdSort(benchmark::State &state) {
    const std::vector<uint32_t> input = keys(static_cast<int>(state.range(0)), 1000000);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<uint32_t> v = input;
        state.ResumeTiming();
        std::sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_StdSort)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

std::vector<std::string> distinct_strings(size_t n) {
    std::mt19937 rng(7);
    std::vector<std::string> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back("app." + std::to_string(rng()) + "." + std::to_string(i));
    return out;
}

void BM_StringPool(benchmark::State &state) {
    const std::vector<std::string> strings = distinct_strings(500000);
    for (auto _ : state) {
        nrc_abi9_pool pool{};
        pool.strings = true;
        for (const std::string &s : strings) nrc_abi9_pool_add(&pool, s.data(), s.size(), true, nullptr);
        nrc_abi9_payload payload{};
        nrc_abi9_pool_payload(&pool, &payload, nullptr);
        benchmark::DoNotOptimize(payload.bytes);
        free(payload.bytes);
        nrc_abi9_pool_clear(&pool);
    }
}
BENCHMARK(BM_StringPool)->Unit(benchmark::kMillisecond);

void BM_SortUniqueStrings(benchmark::State &state) {
    const std::vector<std::string> strings = distinct_strings(500000);
    for (auto _ : state) {
        std::vector<std::string> v = strings;
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_SortUniqueStrings)->Unit(benchmark::kMillisecond);

const std::vector<uint8_t> &buffer_16mib() {
    static const std::vector<uint8_t> buf = [] {
        std::vector<uint8_t> b(16u << 20);
        std::mt19937 rng(1);
        for (auto &x : b) x = static_cast<uint8_t>(rng());
        return b;
    }();
    return buf;
}

void BM_Crc32c(benchmark::State &state) {
    const auto &buf = buffer_16mib();
    for (auto _ : state) benchmark::DoNotOptimize(nvsg_abi9_crc32c(buf.data(), buf.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buf.size()));
}
BENCHMARK(BM_Crc32c)->Unit(benchmark::kMillisecond);

void BM_Fnv1a64(benchmark::State &state) {
    const auto &buf = buffer_16mib();
    for (auto _ : state) benchmark::DoNotOptimize(nvsg_abi9_fnv1a64(buf.data(), buf.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buf.size()));
}
BENCHMARK(BM_Fnv1a64)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State &state) {
    const auto &buf = buffer_16mib();
    std::vector<uint8_t> out(buf.size());
    for (auto _ : state) {
        std::memcpy(out.data(), buf.data(), buf.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buf.size()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

const std::vector<std::string> kAddresses = {"192.0.2.1", "10.255.0.17", "2001:db8::1", "fe80::1:2:3:4",
                                             "::ffff:192.0.2.1", "2001:db8:0:0:1:0:0:1", "0.0.0.0", "::1"};

void BM_ParseAddr(benchmark::State &state) {
    nvsg_abi9_net_addr addr;
    for (auto _ : state)
        for (const std::string &s : kAddresses)
            benchmark::DoNotOptimize(nvsg_abi9_net_parse_addr(s.data(), s.size(), &addr, nullptr));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kAddresses.size()));
}
BENCHMARK(BM_ParseAddr);

void BM_InetPton(benchmark::State &state) {
    unsigned char buf[16];
    for (auto _ : state)
        for (const std::string &s : kAddresses)
            benchmark::DoNotOptimize(inet_pton(s.find(':') == std::string::npos ? AF_INET : AF_INET6, s.c_str(), buf));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kAddresses.size()));
}
BENCHMARK(BM_InetPton);

}  // namespace
