// Writing a flows-like table (62 columns of the store's kinds): rows per second and bytes per
// row for our writer, then DuckDB's COPY of the same rows with the same codec, and the ratio.
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include <cstdio>
#include <filesystem>

#include "parquet_test_support.h"

using namespace pqtest;

namespace {

// Column kinds in table order: 0 INT32, 1 INT64, 2 UINT64, 3 timestamp, 4 nullable timestamp,
// 5 string, 6 JSON, 7 nullable JSON.
constexpr const char kinds[] = "03550550050505555060623332222111332222111222444400055666677555";
constexpr int64_t rows = 100000;

struct flows_batch {
    std::vector<std::vector<int64_t>> i64;
    std::vector<std::vector<int32_t>> i32;
    std::vector<std::vector<int16_t>> defs;
    std::vector<std::vector<std::string>> text;
    std::vector<std::vector<carquet_byte_array>> arrays;
    carquet_schema *schema = nullptr;
};

flows_batch &batch() {
    static flows_batch b = [] {
        flows_batch b;
        const int n = static_cast<int>(sizeof kinds - 1);
        b.i64.resize(n);
        b.i32.resize(n);
        b.defs.resize(n);
        b.text.resize(n);
        b.arrays.resize(n);
        b.schema = carquet_schema_create(nullptr);
        const char *apps[] = {"HTTPS", "DNS", "QUIC", "NTP", "SSH"};
        for (int c = 0; c < n; ++c) {
            const int k = kinds[c] - '0';
            const auto type = k == 0 ? CARQUET_TYPE_INT32 : k <= 4 ? CARQUET_TYPE_INT64 : CARQUET_TYPE_BYTE_ARRAY;
            const auto logical = k == 2 ? CARQUET_LOGICAL_UINT64 : (k == 3 || k == 4) ? CARQUET_LOGICAL_TIMESTAMP_MILLIS
                                 : k == 5 ? CARQUET_LOGICAL_STRING : k >= 6 ? CARQUET_LOGICAL_JSON : CARQUET_LOGICAL_NONE;
            const auto rep = (k == 4 || k == 7) ? CARQUET_OPTIONAL : CARQUET_REQUIRED;
            carquet_schema_add_column(b.schema, ("c" + std::to_string(c)).c_str(), type, logical, rep, 0, CARQUET_SCHEMA_ROOT);
            for (int64_t r = 0; r < rows; ++r) {
                const bool present = rep == CARQUET_REQUIRED || r % 4 != 0;
                if (rep == CARQUET_OPTIONAL) b.defs[c].push_back(present ? 1 : 0);
                if (!present) continue;
                if (k == 0) b.i32[c].push_back(static_cast<int32_t>((r * 7 + c) % 65536));
                else if (k <= 4) b.i64[c].push_back(1765900000000 + r * 13 + c);
                else if (k == 5) b.text[c].push_back(std::string(apps[(r + c) % 5]) + "-" + std::to_string(r % 977));
                else b.text[c].push_back("{\"k\":" + std::to_string(r % 1000) + ",\"v\":\"" + apps[r % 5] + "\"}");
            }
            for (const auto &s : b.text[c]) b.arrays[c].push_back({reinterpret_cast<const uint8_t *>(s.data()), static_cast<int32_t>(s.size())});
        }
        return b;
    }();
    return b;
}

int64_t write_flows(const std::string &path, int32_t compression, int level) {
    flows_batch &b = batch();
    carquet_writer_options o;
    carquet_writer_options_init(&o);
    o.compression = compression;
    o.compression_level = level;
    carquet_writer *w = carquet_writer_create_file(path.c_str(), b.schema, &o, nullptr);
    if (!w) return -1;
    for (int c = 0; c < static_cast<int>(sizeof kinds - 1); ++c) {
        const int k = kinds[c] - '0';
        const void *v = k == 0 ? static_cast<const void *>(b.i32[c].data()) : k <= 4 ? static_cast<const void *>(b.i64[c].data())
                                                                                    : static_cast<const void *>(b.arrays[c].data());
        if (carquet_writer_write_batch(w, c, v, rows, b.defs[c].empty() ? nullptr : b.defs[c].data(), nullptr) != 0) {
            carquet_writer_abort(w);
            return -1;
        }
    }
    carquet_writer_add_metadata(w, "norvane.schema_version", "16");
    if (carquet_writer_close(w) != 0) return -1;
    return static_cast<int64_t>(std::filesystem::file_size(path));
}

double our_rows_per_s = 0;

void BM_OurWriterFlows(benchmark::State &state) {
    temp_dir dir;
    const std::string path = dir.file("flows.parquet");
    batch();
    int64_t bytes = 0;
    for (auto _ : state) bytes = write_flows(path, CARQUET_COMPRESSION_ZSTD, static_cast<int>(state.range(0)));
    if (bytes < 0) state.SkipWithError("write failed");
    state.SetItemsProcessed(state.iterations() * rows);
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations() * rows), benchmark::Counter::kIsRate);
    state.counters["bytes/row"] = static_cast<double>(bytes) / rows;
    if (state.range(0) == 3) our_rows_per_s = state.counters["rows/s"];
}
BENCHMARK(BM_OurWriterFlows)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UncompressedFlows(benchmark::State &state) {
    temp_dir dir;
    const std::string path = dir.file("flows.parquet");
    batch();
    int64_t bytes = 0;
    for (auto _ : state) bytes = write_flows(path, CARQUET_COMPRESSION_UNCOMPRESSED, 0);
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations() * rows), benchmark::Counter::kIsRate);
    state.counters["bytes/row"] = static_cast<double>(bytes) / rows;
}
BENCHMARK(BM_UncompressedFlows)->Unit(benchmark::kMillisecond)->UseRealTime();

// DuckDB's COPY of the same rows (loaded from our file first), zstd level 3, measured in node.
void BM_DuckdbCopyFlows(benchmark::State &state) {
    if (!tools_present()) {
        state.SkipWithError("independent readers not installed (run scripts/install-deps)");
        return;
    }
    temp_dir dir;
    const std::string ours = dir.file("ours.parquet");
    const int64_t our_bytes = write_flows(ours, CARQUET_COMPRESSION_ZSTD, 3);
    double ms = 0, bytes = 0;
    for (auto _ : state) {
        std::string err;
        if (!duckdb_time_copy(ours, dir.file("duck.parquet"), "compression zstd, compression_level 3", ms, bytes,
                                      err)) {
            state.SkipWithError(err.c_str());
            return;
        }
        state.SetIterationTime(ms / 1000.0);
    }
    const double duck_rows_per_s = rows / (ms / 1000.0);
    state.counters["rows/s"] = duck_rows_per_s;
    state.counters["bytes/row"] = bytes / rows;
    if (our_rows_per_s > 0) {
        state.counters["ours/duckdb speed"] = our_rows_per_s / duck_rows_per_s;
        state.counters["ours/duckdb size"] = static_cast<double>(our_bytes) / bytes;
        std::printf("our writer vs DuckDB COPY (zstd 3): speed ratio %.2f, size ratio %.2f\n",
                    our_rows_per_s / duck_rows_per_s, static_cast<double>(our_bytes) / bytes);
    }
}
BENCHMARK(BM_DuckdbCopyFlows)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
