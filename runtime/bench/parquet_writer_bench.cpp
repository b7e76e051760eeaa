/* The parquet back end: records per second into a real store (the logger thread's write call,
 * then a drain that waits for the writer thread), bytes per row of the flows files, and
 * DuckDB's COPY of the same rows with the same codec as the yardstick, as ratios. */
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <cJSON.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "flowlog/backends/builtin_backends.h"
#include "flowlog/flowlog_internal.h"
#include "nv/nv_app_registry.h"
#include "parquet_test_support.h"
#include "store/parquet_writer_internal.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRows = 100000;

nv_flowlog_record bench_record(int i) {
    nv_flowlog_record r{};
    r.type = i % 10 == 0 ? NV_FLOWLOG_NEW : NV_FLOWLOG_UPDATE;
    r.flow_id = uint32_t(i / 10);
    r.log_ts = 1765000000000ull + uint64_t(i) * 10;
    r.flow_start_ts = r.log_ts - 1000;
    r.ip_version = 4;
    r.proto = i % 3 ? 6 : 17;
    r.src_ip4 = htonl(0x0a000000u + uint32_t(i % 200));
    r.dst_ip4 = htonl(0x08080000u + uint32_t(i % 5000));
    r.src_port = uint16_t(1024 + i % 50000);
    r.dst_port = 443;
    r.interval_bytes_in = uint64_t(i % 1500) * 10;
    r.interval_bytes_out = 800;
    r.interval_pkts_in = 12;
    r.interval_pkts_out = 9;
    r.subscriber_mac[5] = uint8_t(i % 200);
    std::snprintf(r.hostname, sizeof r.hostname, "host%d.example.org", i % 3000);
    return r;
}

uint64_t flows_bytes(const std::string &root) {
    uint64_t total = 0;
    for (const auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().filename().string().rfind("flows-", 0) == 0) total += e.file_size();
    return total;
}

void BM_ParquetBackendRows(benchmark::State &state) {
    nv_flowlog_names names{};
    std::strcpy(names.app, "web");
    std::strcpy(names.app_category, "Web");
    uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        pqtest::temp_dir dir;
        const std::string config =
            "{\"type\":\"parquet\",\"path\":\"" + dir.path() + "/store\",\"retention\":{\"enabled\":false}}";
        cJSON *object = cJSON_Parse(config.c_str());
        void *writer = nullptr;
        nv_backend_type_parquet.init(object, &writer);
        cJSON_Delete(object);
        state.ResumeTiming();
        for (int i = 0; i < kRows; i++) {
            const nv_flowlog_record r = bench_record(i);
            while (nv_backend_type_parquet.write(&r, &names, writer) != 0) {
                /* all three batches busy: wait for the writer rather than count a loss */
                nv_backend_type_parquet.drain(writer);
            }
        }
        nv_backend_type_parquet.drain(writer);
        state.PauseTiming();
        bytes = flows_bytes(dir.path());
        nv_backend_type_parquet.destroy(writer);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    state.counters["rows/s"] = benchmark::Counter(double(state.iterations()) * kRows, benchmark::Counter::kIsRate);
    state.counters["bytes/row"] = double(bytes) / kRows;
}
BENCHMARK(BM_ParquetBackendRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

/* The same with the flow logger feeding the store: one producer enqueues UPDATE records (and
 * waits when its ring is full rather than losing them); the time runs until the logger has
 * stopped and the writer has written everything. */
void BM_ParquetStoreFedByLogger(benchmark::State &state) {
    nv_backend_register_builtins();
    uint64_t stored = 0, bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        pqtest::temp_dir dir;
        const nv_flowlog_config config{1, 2048, 64, 1000, 0, -1, 0};
        nv_flowlog *logger = nv_flowlog_init_config(&config);
        nv_flowlog_set_clock_domain(logger, NV_FLOWLOG_CLOCK_CAPTURE);
        const std::string options =
            "{\"type\":\"parquet\",\"path\":\"" + dir.path() + "/store\",\"retention\":{\"enabled\":false}}";
        cJSON *object = cJSON_Parse(options.c_str());
        nv_flowlog_add_backend(logger, "parquet", object);
        cJSON_Delete(object);
        nv_app_registry_init(64);
        nv_flowlog_start(logger);
        nv_flow flow{};
        flow.flow_id = 7;
        flow.src_ip.version = flow.dst_ip.version = 4;
        flow.first_seen_ms = 1765000000000ull;
        flow.last_seen_ms = flow.first_seen_ms;
        flow.bytes_in = 1000;
        std::snprintf(flow.hostname, sizeof flow.hostname, "bench.example.org");
        state.ResumeTiming();
        for (int i = 0; i < kRows; i++) {
            const uint64_t t = flow.first_seen_ms + uint64_t(i) * 10;
            while (nv_flowlog_update_at(logger, &flow, t, 0) == 0) std::this_thread::yield();
        }
        nv_flowlog_stop(logger);
        state.PauseTiming();
        nv_flowlog_cleanup(logger);
        stored = 0;
        bytes = 0;
        for (const auto &e : fs::recursive_directory_iterator(dir.path()))
            if (e.is_regular_file() && e.path().filename().string().rfind("flows-", 0) == 0) {
                stored += uint64_t(pqtest::read_table(e.path(), {"log_ts"}).rows.size());
                bytes += e.file_size();
            }
        state.ResumeTiming();
    }
    state.counters["rows/s"] = benchmark::Counter(double(state.iterations()) * kRows, benchmark::Counter::kIsRate);
    state.counters["stored share"] = double(stored) / kRows;
    state.counters["bytes/row"] = stored ? double(bytes) / double(stored) : 0;
}
BENCHMARK(BM_ParquetStoreFedByLogger)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

/* DuckDB's COPY of our rows (loaded from one flows file of all of them), zstd level 3, timed
 * in node; the ratios set it against a timed run of our back end on the same rows. */
void BM_DuckdbCopySameRows(benchmark::State &state) {
    if (!pqtest::tools_present()) {
        state.SkipWithError("independent readers not installed (run scripts/install-deps)");
        return;
    }
    pqtest::temp_dir dir;
    const std::string root = dir.path() + "/store";
    const std::string config = "{\"type\":\"parquet\",\"path\":\"" + root +
                               "\",\"row_group_records\":100000,"
                               "\"retention\":{\"enabled\":false}}";
    cJSON *object = cJSON_Parse(config.c_str());
    void *writer = nullptr;
    nv_backend_type_parquet.init(object, &writer);
    cJSON_Delete(object);
    nv_flowlog_names names{};
    std::strcpy(names.app, "web");
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRows; i++) {
        const nv_flowlog_record r = bench_record(i);
        while (nv_backend_type_parquet.write(&r, &names, writer) != 0) nv_backend_type_parquet.drain(writer);
    }
    nv_backend_type_parquet.drain(writer);
    const double our_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    nv_backend_type_parquet.destroy(writer);
    std::string ours;
    for (const auto &e : fs::recursive_directory_iterator(root))
        if (e.path().filename().string().rfind("flows-", 0) == 0) ours = e.path();
    const double our_bytes = double(fs::file_size(ours));
    double ms = 0, bytes = 0;
    for (auto _ : state) {
        std::string err;
        if (!pqtest::duckdb_time_copy(ours, dir.file("duck.parquet"), "compression zstd, compression_level 3", ms,
                                      bytes, err)) {
            state.SkipWithError(err.c_str());
            return;
        }
        state.SetIterationTime(ms / 1000.0);
    }
    const double duck_rows_per_s = kRows / (ms / 1000.0);
    const double our_rows_per_s = kRows / our_s;
    state.counters["rows/s"] = duck_rows_per_s;
    state.counters["bytes/row"] = bytes / kRows;
    state.counters["ours/duckdb speed"] = our_rows_per_s / duck_rows_per_s;
    state.counters["ours/duckdb size"] = our_bytes / bytes;
}
BENCHMARK(BM_DuckdbCopySameRows)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} /* namespace */
