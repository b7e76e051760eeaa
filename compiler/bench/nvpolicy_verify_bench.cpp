// The compiled policy verifier on a file near the 1 MiB ceiling (2048 rules in one chain, each
// an `or` of eight port leaves), against the floor any verifier pays: one CRC-32C and one
// FNV-1a 64 pass over the same bytes. The counter x_checksum_pass is the ratio of the two.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "signatures/le_bytes.h"
#include "verify/nvpolicy_verify.h"

namespace {

constexpr uint32_t kRules = 2048;
constexpr uint32_t kLeaves = 8;

std::vector<uint8_t> table(uint32_t width, uint32_t count) {
    std::vector<uint8_t> t(NVP_TABLE_HEADER_BYTES + size_t{width} * count);
    std::copy_n("NVT1", 4, t.begin());
    nrc_le_put_u16(&t[NVP_T_TABLE_VERSION], 1);
    nrc_le_put_u16(&t[NVP_T_HEADER_BYTES], NVP_TABLE_HEADER_BYTES);
    nrc_le_put_u16(&t[NVP_T_RECORD_BYTES], static_cast<uint16_t>(width));
    nrc_le_put_u32(&t[NVP_T_RECORD_COUNT], count);
    nrc_le_put_u32(&t[NVP_T_RECORDS_OFFSET], NVP_TABLE_HEADER_BYTES);
    nrc_le_put_u32(&t[NVP_T_RECORDS_BYTES], width * count);
    return t;
}

uint8_t *rec(std::vector<uint8_t> &t, uint32_t width, uint32_t i) { return &t[NVP_TABLE_HEADER_BYTES + size_t{width} * i]; }

std::vector<uint8_t> pool(const std::vector<std::string> &strings) {
    uint32_t n = static_cast<uint32_t>(strings.size());
    std::vector<uint8_t> p(NVP_POOL_HEADER_BYTES + size_t{NVP_POOL_REF_BYTES} * n);
    uint32_t data = 0;
    for (uint32_t i = 0; i < n; ++i) {
        nrc_le_put_u32(&p[NVP_POOL_HEADER_BYTES + 8 * i], data);
        nrc_le_put_u32(&p[NVP_POOL_HEADER_BYTES + 8 * i + 4], static_cast<uint32_t>(strings[i].size()));
        data += static_cast<uint32_t>(strings[i].size()) + 1;
    }
    for (const std::string &s : strings) {
        p.insert(p.end(), s.begin(), s.end());
        p.push_back(0);
    }
    std::copy_n("NVP1", 4, p.begin());
    nrc_le_put_u16(&p[NVP_P_POOL_VERSION], 1);
    nrc_le_put_u16(&p[NVP_P_HEADER_BYTES], NVP_POOL_HEADER_BYTES);
    nrc_le_put_u16(&p[NVP_P_REF_BYTES], NVP_POOL_REF_BYTES);
    nrc_le_put_u32(&p[NVP_P_STRING_COUNT], n);
    nrc_le_put_u32(&p[NVP_P_REFS_OFFSET], NVP_POOL_HEADER_BYTES);
    nrc_le_put_u32(&p[NVP_P_DATA_OFFSET], NVP_POOL_HEADER_BYTES + NVP_POOL_REF_BYTES * n);
    nrc_le_put_u32(&p[NVP_P_DATA_BYTES], data);
    return p;
}

std::vector<uint8_t> policy_near_ceiling() {
    std::vector<std::string> strings{"c"};
    for (uint32_t r = 0; r < kRules; ++r) {
        char name[8];
        std::snprintf(name, sizeof name, "r%04u", r);
        strings.emplace_back(name);
    }
    std::vector<std::vector<uint8_t>> sections(9);
    sections[0] = pool(strings);
    sections[1] = table(NVP_APPS_BYTES, 0);
    sections[2] = table(NVP_RELABELS_BYTES, 0);
    sections[3] = table(NVP_CHAINS_BYTES, 1);
    nrc_le_put_u32(rec(sections[3], NVP_CHAINS_BYTES, 0) + NVP_CHAIN_NAME_STR_ID, 1);
    rec(sections[3], NVP_CHAINS_BYTES, 0)[NVP_CHAIN_MODE] = NVP_CHAIN_MODE_FIRST_MATCH;
    nrc_le_put_u32(rec(sections[3], NVP_CHAINS_BYTES, 0) + NVP_CHAIN_RULE_COUNT, kRules);
    sections[4] = table(NVP_RULES_BYTES, kRules);
    sections[5] = table(NVP_CONDITIONS_BYTES, kRules * (kLeaves + 1));
    sections[6] = table(NVP_VALUES_BYTES, kRules * (kLeaves + 1));
    sections[7] = table(NVP_SCHEDULES_BYTES, 0);
    sections[8] = table(NVP_SHAPERS_BYTES, 0);
    uint32_t value = 0;
    for (uint32_t r = 0; r < kRules; ++r) {
        uint8_t *rule = rec(sections[4], NVP_RULES_BYTES, r);
        uint32_t root = r * (kLeaves + 1);
        nrc_le_put_u32(rule + NVP_RULE_NAME_STR_ID, r + 2);
        nrc_le_put_u32(rule + NVP_RULE_POSITION_I32, r);
        rule[NVP_RULE_ACTION] = NVP_RULE_ACTION_DROP;
        rule[NVP_RULE_FLAGS] = NVP_RULE_FLAG_ENABLED;
        nrc_le_put_u32(rule + NVP_RULE_CONDITION_START, root);
        nrc_le_put_u32(rule + NVP_RULE_CONDITION_COUNT, kLeaves + 1);
        nrc_le_put_u32(rule + NVP_RULE_CONDITION_ROOT, root);
        uint8_t *branch = rec(sections[5], NVP_CONDITIONS_BYTES, root);
        branch[NVP_COND_KIND] = NVP_COND_OR;
        nrc_le_put_u32(branch + NVP_COND_FIRST_CHILD, root + 1);
        nrc_le_put_u32(branch + NVP_COND_CHILD_COUNT, kLeaves);
        for (uint32_t l = 0; l < kLeaves; ++l) {
            uint8_t *leaf = rec(sections[5], NVP_CONDITIONS_BYTES, root + 1 + l);
            uint32_t values = l == 0 ? 2 : 1;
            leaf[NVP_COND_KIND] = NVP_COND_LEAF;
            leaf[NVP_COND_FIELD] = NVP_FIELD_DST_PORT;
            leaf[NVP_COND_OP] = NVP_OP_EQ;
            nrc_le_put_u32(leaf + NVP_COND_VALUE_START, value);
            nrc_le_put_u32(leaf + NVP_COND_VALUE_COUNT, values);
            for (uint32_t v = 0; v < values; ++v, ++value) {
                uint8_t *port = rec(sections[6], NVP_VALUES_BYTES, value);
                port[NVP_VALUE_KIND] = NVP_VK_PORT;
                nrc_le_put_u16(port + NVP_VALUE_PAYLOAD, static_cast<uint16_t>(1 + l * 2 + v));
            }
        }
    }

    auto align = [](uint64_t v) { return (v + NVP_ALIGN - 1) & ~uint64_t{NVP_ALIGN - 1}; };
    uint64_t cursor = align(NVP_DIR_OFFSET + NVP_DIR_ENTRY_BYTES * sections.size());
    std::vector<uint64_t> offsets;
    for (const auto &s : sections) {
        offsets.push_back(cursor);
        cursor = align(cursor + s.size());
    }
    std::vector<uint8_t> file(cursor);
    uint8_t *d = file.data();
    std::copy_n("NVPC", 4, d);
    nrc_le_put_u16(d + NVP_H_FORMAT_VERSION, 5);
    nrc_le_put_u16(d + NVP_H_HEADER_BYTES, NVP_HEADER_BYTES);
    nrc_le_put_u32(d + NVP_H_FILE_BYTES, static_cast<uint32_t>(cursor));
    nrc_le_put_u16(d + NVP_H_CUSTOMER_ID_FIRST, NVP_CUSTOMER_ID_FIRST);
    nrc_le_put_u16(d + NVP_H_CUSTOMER_ID_LAST, NVP_CUSTOMER_ID_LAST);
    nrc_le_put_u16(d + NVP_H_SECTION_COUNT, static_cast<uint16_t>(sections.size()));
    nrc_le_put_u16(d + NVP_H_DIRECTORY_ENTRY_BYTES, NVP_DIR_ENTRY_BYTES);
    nrc_le_put_u32(d + NVP_H_SECTION_TABLE_OFFSET, NVP_DIR_OFFSET);
    for (size_t i = 0; i < sections.size(); ++i) {
        uint8_t *e = d + NVP_DIR_OFFSET + NVP_DIR_ENTRY_BYTES * i;
        nrc_le_put_u32(e + NVP_D_TYPE, static_cast<uint32_t>(i + 1));
        nrc_le_put_u32(e + NVP_D_FLAGS, NVP_DIR_FLAG_REQUIRED);
        nrc_le_put_u64(e + NVP_D_FILE_OFFSET, offsets[i]);
        nrc_le_put_u64(e + NVP_D_PAYLOAD_SIZE, sections[i].size());
        nrc_le_put_u32(e + NVP_D_PAYLOAD_CRC32C, nv_nvpolicy_crc32c(sections[i].data(), sections[i].size()));
        std::copy(sections[i].begin(), sections[i].end(), d + offsets[i]);
    }
    nrc_le_put_u64(d + NVP_H_CONTENT_FNV1A64, nv_nvpolicy_content_fnv1a64(d, file.size()));
    nrc_le_put_u32(d + NVP_H_HEADER_CRC32C, nv_nvpolicy_header_crc32c(d, file.size()));
    return file;
}

double checksum_pass_seconds(const std::vector<uint8_t> &file) {
    constexpr int kRounds = 50;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        benchmark::DoNotOptimize(nv_nvpolicy_crc32c(file.data(), file.size()));
        benchmark::DoNotOptimize(nv_nvpolicy_content_fnv1a64(file.data(), file.size()));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
}

void BM_NvpolicyVerifyNearCeiling(benchmark::State &state) {
    static const std::vector<uint8_t> file = policy_near_ceiling();
    nv_nvpolicy_verify_report report{};
    if (nv_nvpolicy_verify(file.data(), file.size(), &report) != NVP_OK) {
        state.SkipWithError(report.message);
        return;
    }
    double floor = checksum_pass_seconds(file);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(nv_nvpolicy_verify(file.data(), file.size(), nullptr));
    double each = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                  static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
    state.counters["file_bytes"] = static_cast<double>(file.size());
    state.counters["x_checksum_pass"] = each / floor;
}
BENCHMARK(BM_NvpolicyVerifyNearCeiling)->Unit(benchmark::kMillisecond);

void BM_NvpolicyChecksumPass(benchmark::State &state) {
    static const std::vector<uint8_t> file = policy_near_ceiling();
    for (auto _ : state) {
        benchmark::DoNotOptimize(nv_nvpolicy_crc32c(file.data(), file.size()));
        benchmark::DoNotOptimize(nv_nvpolicy_content_fnv1a64(file.data(), file.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}
BENCHMARK(BM_NvpolicyChecksumPass)->Unit(benchmark::kMillisecond);

}  // namespace
