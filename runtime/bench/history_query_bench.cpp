/* History queries over a generated store: usage and top over 30 days, cold (no cache) and warm
 * (the history thread's cache), a flows page with and without a cursor, and status over 60 day
 * directories. */
#include <benchmark/benchmark.h>

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "nv/nv_history.h"
#include "nv/nv_parquet_config.h"
#include "nv/nv_parquet_schema.h"
#include "nv/nv_parquet_store.h"
#include "parquet_kit.h"
#include "parquet_test_support.h"

namespace {

constexpr uint64_t kDay = 1709251200000ull; /* 2024-03-01T00:00:00Z */
constexpr int kFilesPerDay = 4;
constexpr int kRowsPerFile = 1000;
const char *const kApps[] = {"Mail", "Chat", "Web", "Maps", "Video", "Music", "News", "Games"};

bool write_file(const std::string &path, const nv_parquet_column *cols, size_t ncols,
                const std::vector<std::vector<int64_t>> &nums, const std::vector<std::vector<std::string>> &texts,
                size_t rows) {
    carquet_schema *schema = nv_parquet_schema_create(cols, ncols);
    if (!schema) return false;
    carquet_writer_options opts;
    carquet_writer_options_init(&opts);
    opts.compression = CARQUET_COMPRESSION_ZSTD;
    opts.compression_level = 3;
    carquet_error err{};
    carquet_writer *w = carquet_writer_create_file(path.c_str(), schema, &opts, &err);
    carquet_schema_free(schema);
    if (!w) return false;
    std::vector<int16_t> defs(rows, 0);
    for (size_t c = 0; c < ncols; ++c) {
        const nv_parquet_kind_layout_t l = nv_parquet_kind_layout(cols[c].kind);
        std::vector<int32_t> i32;
        std::vector<carquet_byte_array> ba;
        const void *values = nums[c].data();
        if (l.byte_array) {
            for (size_t r = 0; r < rows; ++r)
                ba.push_back({reinterpret_cast<const uint8_t *>(texts[c][r].data()), int32_t(texts[c][r].size())});
            values = ba.data();
        } else if (l.physical == CARQUET_TYPE_INT32) {
            for (size_t r = 0; r < rows; ++r) i32.push_back(int32_t(nums[c][r]));
            values = i32.data();
        }
        if (carquet_writer_write_batch(w, int32_t(c), values, int64_t(rows), l.nullable ? defs.data() : nullptr,
                                       nullptr) != 0) {
            carquet_writer_abort(w);
            return false;
        }
    }
    carquet_writer_add_metadata(w, "norvane.schema_version", "16");
    carquet_writer_add_metadata(w, "norvane.source_id", "local");
    return carquet_writer_close(w) == 0;
}

/* A store of `days` days of flows and usage files, built once per process. */
struct bench_store {
    std::string dir, root;
    nv_parquet_backend_config settings{};
    explicit bench_store(int days) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/nv-history-bench-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        dir = pattern;
        root = dir + "/store";
        std::snprintf(settings.path, sizeof settings.path, "%s", root.c_str());
        std::snprintf(settings.source_id, sizeof settings.source_id, "local");
        uint64_t seed = 7;
        auto next = [&seed] { return (seed = seed * 6364136223846793005ull + 1442695040888963407ull) >> 33; };
        for (int d = 0; d < days; ++d) {
            char day[32];
            nv_parquet_format_day_dir(kDay + uint64_t(d) * 86400000ull, day, sizeof day);
            const std::string ddir = root + "/source=local/" + day;
            nv_parquet_make_dirs(ddir.c_str());
            for (int f = 0; f < kFilesPerDay; ++f) {
                const uint64_t base = kDay + uint64_t(d) * 86400000ull + uint64_t(f) * 21600000ull;
                std::vector<std::vector<int64_t>> nums(NV_PARQUET_FLOW_COLUMNS, std::vector<int64_t>(kRowsPerFile));
                std::vector<std::vector<std::string>> texts(NV_PARQUET_FLOW_COLUMNS,
                                                            std::vector<std::string>(kRowsPerFile));
                std::map<std::tuple<uint64_t, std::string>, nv_parquet_usage_counters> usage;
                for (int r = 0; r < kRowsPerFile; ++r) {
                    const uint64_t ts = base + 1 + uint64_t(r) * 21000;
                    const std::string app = kApps[next() % 8];
                    char id[16];
                    std::snprintf(id, sizeof id, "%08x", unsigned(next()));
                    nums[NV_PQ_FLOW_SCHEMA_VERSION][r] = 16;
                    nums[NV_PQ_FLOW_TIMESTAMP][r] = nums[NV_PQ_FLOW_LOG_TS][r] = int64_t(ts);
                    nums[NV_PQ_FLOW_FLOW_START_TS][r] = int64_t(ts - 5000);
                    nums[NV_PQ_FLOW_DST_PORT][r] = 443;
                    nums[NV_PQ_FLOW_INTERVAL_BYTES_IN][r] = int64_t(next() % 100000);
                    nums[NV_PQ_FLOW_INTERVAL_BYTES_OUT][r] = int64_t(next() % 10000);
                    nums[NV_PQ_FLOW_INTERVAL_PKTS_IN][r] = 10;
                    nums[NV_PQ_FLOW_INTERVAL_PKTS_OUT][r] = 5;
                    texts[NV_PQ_FLOW_TYPE][r] = r % 3 ? "UPDATE" : "NEW";
                    texts[NV_PQ_FLOW_FLOW_ID][r] = id;
                    texts[NV_PQ_FLOW_APP][r] = app;
                    texts[NV_PQ_FLOW_APP_CATEGORY][r] = "Work";
                    texts[NV_PQ_FLOW_HOSTNAME][r] = "host" + std::to_string(next() % 300) + ".example.com";
                    texts[NV_PQ_FLOW_PROTO][r] = "TCP";
                    texts[NV_PQ_FLOW_SUBSCRIBER_ID][r] = "02:00:00:00:00:01";
                    texts[NV_PQ_FLOW_SRC_IP][r] = "10.0.0.2";
                    texts[NV_PQ_FLOW_DST_IP][r] = "192.0.2.7";
                    for (int c : {NV_PQ_FLOW_CLASSIFIERS, NV_PQ_FLOW_SCORES, NV_PQ_FLOW_INSPECTION, NV_PQ_FLOW_BEHAVIOR,
                                  NV_PQ_FLOW_ANALYSIS, NV_PQ_FLOW_HEURISTICS})
                        texts[c][r] = "{}";
                    auto &u = usage[{nv_parquet_usage_bucket(ts), app}];
                    nv_parquet_usage_add_record(&u, uint64_t(nums[NV_PQ_FLOW_INTERVAL_BYTES_IN][r]),
                                                uint64_t(nums[NV_PQ_FLOW_INTERVAL_BYTES_OUT][r]), 10, 5,
                                                texts[NV_PQ_FLOW_TYPE][r].c_str(), texts[NV_PQ_FLOW_TYPE][r].size());
                }
                const uint64_t lo = base + 1, hi = base + 1 + uint64_t(kRowsPerFile - 1) * 21000;
                char suffix[32], name[256];
                std::snprintf(suffix, sizeof suffix, "b%02d%d", d, f);
                nv_parquet_format_file_name(NV_PARQUET_KIND_FLOWS, lo, hi, suffix, name, sizeof name);
                write_file(ddir + "/" + name, nv_parquet_flow_columns, NV_PARQUET_FLOW_COLUMNS, nums, texts,
                           kRowsPerFile);
                std::vector<std::vector<int64_t>> un(NV_PARQUET_USAGE_COLUMNS);
                std::vector<std::vector<std::string>> ut(NV_PARQUET_USAGE_COLUMNS);
                for (const auto &[k, c] : usage) {
                    for (size_t col = 0; col < NV_PARQUET_USAGE_COLUMNS; ++col) {
                        un[col].push_back(0);
                        ut[col].emplace_back();
                    }
                    un[NV_PQ_USAGE_BUCKET_START].back() = int64_t(std::get<0>(k));
                    ut[NV_PQ_USAGE_APP].back() = std::get<1>(k);
                    ut[NV_PQ_USAGE_APP_CATEGORY].back() = "Work";
                    ut[NV_PQ_USAGE_SUBSCRIBER_ID].back() = "02:00:00:00:00:01";
                    un[NV_PQ_USAGE_BYTES_IN].back() = int64_t(c.bytes_in);
                    un[NV_PQ_USAGE_BYTES_OUT].back() = int64_t(c.bytes_out);
                    un[NV_PQ_USAGE_PKTS_IN].back() = int64_t(c.pkts_in);
                    un[NV_PQ_USAGE_PKTS_OUT].back() = int64_t(c.pkts_out);
                    un[NV_PQ_USAGE_FLOWS_STARTED].back() = c.flows_started;
                    un[NV_PQ_USAGE_RECORDS].back() = c.records;
                }
                nv_parquet_format_file_name(NV_PARQUET_KIND_USAGE, lo, hi, suffix, name, sizeof name);
                write_file(ddir + "/" + name, nv_parquet_usage_columns, NV_PARQUET_USAGE_COLUMNS, un, ut, usage.size());
            }
            /* Settled directories, as the status cache keeps only those. */
            struct timespec t[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
            utimensat(AT_FDCWD, ddir.c_str(), t, 0);
        }
    }
    ~bench_store() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

bench_store &store30() {
    static bench_store s(30);
    return s;
}
bench_store &store60() {
    static bench_store s(60);
    return s;
}

nv_history_query base_query(uint64_t days) {
    nv_history_query q;
    std::memset(&q, 0, sizeof q);
    std::snprintf(q.source, sizeof q.source, "local");
    q.start = kDay;
    q.end = kDay + days * 86400000ull;
    q.limit = 10;
    return q;
}

void run(benchmark::State &state, nv_history_result r) {
    if (!r.answer) state.SkipWithError(r.message);
    cJSON_Delete(r.answer);
}

/* args: group_by app (0/1), from flows via a host filter (0/1), warm cache (0/1) */
void BM_HistoryUsage30Days(benchmark::State &state) {
    bench_store &s = store30();
    nv_history_query q = base_query(30);
    if (state.range(0)) nv_history_parse_group_by("app", &q.group_by);
    if (state.range(1)) nv_history_parse_filter("host:host1.example.com", &q, nullptr, 0);
    nv_history_cache *cache = state.range(2) ? nv_history_cache_create() : nullptr;
    for (auto _ : state) run(state, nv_history_usage(&s.settings, &q, UINT64_MAX, nullptr, cache));
    state.SetItemsProcessed(int64_t(state.iterations()) * 30 * kFilesPerDay * kRowsPerFile);
    nv_history_cache_free(cache);
}
BENCHMARK(BM_HistoryUsage30Days)
    ->ArgNames({"top", "flows", "warm"})
    ->Args({0, 0, 0})
    ->Args({0, 0, 1})
    ->Args({1, 0, 0})
    ->Args({1, 0, 1})
    ->Args({1, 1, 0})
    ->Args({1, 1, 1})
    ->Unit(benchmark::kMillisecond);

/* args: with a cursor (0/1), latest (0/1) */
/* The same usage and top questions put to DuckDB over the same flows files, as the baseline of
 * the ratio; args: group_by app (0/1), warm (0/1). */
void BM_DuckdbUsage30Days(benchmark::State &state) {
    if (!pqtest::tools_present()) {
        state.SkipWithError("DuckDB tools folder not installed");
        return;
    }
    bench_store &s = store30();
    const std::string key = state.range(0) ? "app" : "'all'";
    const std::string sql = "select " + key +
                            ", sum(interval_bytes_in + interval_bytes_out), count(*) from read_parquet('" + s.root +
                            "/source=local/*/flows-*.parquet') group by 1 order by 2 desc limit 10";
    for (auto _ : state) {
        std::string out, err;
        if (pqtest::run_oracle({"time-query", sql, "3"}, out, &err) != 0) {
            state.SkipWithError(err.c_str());
            return;
        }
        cJSON *j = cJSON_Parse(out.c_str());
        state.SetIterationTime(cJSON_GetNumberValue(cJSON_GetObjectItem(j, state.range(1) ? "warm_ms" : "cold_ms")) /
                               1000.0);
        cJSON_Delete(j);
    }
}
BENCHMARK(BM_DuckdbUsage30Days)
    ->ArgNames({"top", "warm"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

void BM_HistoryFlowsPage(benchmark::State &state) {
    bench_store &s = store30();
    nv_history_query q = base_query(30);
    q.limit = 100;
    q.latest = state.range(1) != 0;
    if (state.range(0)) {
        nv_history_result first = nv_history_flows(&s.settings, &q, nullptr);
        const cJSON *next = first.answer ? cJSON_GetObjectItem(first.answer, "next_cursor") : nullptr;
        if (cJSON_IsString(next)) std::snprintf(q.cursor, sizeof q.cursor, "%s", cJSON_GetStringValue(next));
        cJSON_Delete(first.answer);
    }
    for (auto _ : state) run(state, nv_history_flows(&s.settings, &q, nullptr));
}
BENCHMARK(BM_HistoryFlowsPage)
    ->ArgNames({"cursor", "latest"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);

/* args: warm cache (0/1) */
void BM_HistoryStatus60Days(benchmark::State &state) {
    bench_store &s = store60();
    nv_history_cache *cache = state.range(0) ? nv_history_cache_create() : nullptr;
    for (auto _ : state) run(state, nv_history_status(s.root.c_str(), "local", cache));
    nv_history_cache_free(cache);
}
BENCHMARK(BM_HistoryStatus60Days)->ArgNames({"warm"})->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} /* namespace */
