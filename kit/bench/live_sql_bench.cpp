// The live level SQL functions per row against substr over the same column: compare the
// per-row times (items_per_second).
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <string>

#include "history/live_sql_functions.h"

namespace {

constexpr int rows = 100000;

sqlite3 *database() {
    static sqlite3 *db = [] {
        sqlite3 *d = nullptr;
        sqlite3_open(":memory:", &d);
        kit::registerLiveLevelFunctions(d);
        sqlite3_exec(d, "CREATE TABLE f(cat TEXT, cls TEXT)", nullptr, nullptr, nullptr);
        sqlite3_exec(d, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(d, "INSERT INTO f VALUES(?1, ?2)", -1, &st, nullptr);
        for (int i = 0; i < rows; ++i) {
            const std::string cat = "media/video_streaming/provider-" + std::to_string(i % 97) +
                                    (i % 3 == 0 ? "/a-rather-long-trailing-segment-that-goes-past-the-limit" : "");
            const std::string cls = "os=mac_os;kind=video-call;device=laptop-" + std::to_string(i % 13) +
                                    (i % 2 ? ";vendor=some-vendor;model=some-model-name" : "");
            sqlite3_bind_text(st, 1, cat.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, cls.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
        return d;
    }();
    return db;
}

void runQuery(benchmark::State &state, const char *sql) {
    sqlite3 *db = database();
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    for (auto _ : state) {
        sqlite3_step(st);
        benchmark::DoNotOptimize(sqlite3_column_int64(st, 0));
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    state.SetItemsProcessed(state.iterations() * rows);
}

void BM_SqlCategory(benchmark::State &state) { runQuery(state, "SELECT sum(length(nv_live_category(cat))) FROM f"); }
void BM_SqlCategorySubstr(benchmark::State &state) { runQuery(state, "SELECT sum(length(substr(cat, 1, 64))) FROM f"); }
void BM_SqlClassifiers(benchmark::State &state) { runQuery(state, "SELECT sum(length(nv_live_classifiers(cls))) FROM f"); }
void BM_SqlClassifiersSubstr(benchmark::State &state) { runQuery(state, "SELECT sum(length(substr(cls, 1, 64))) FROM f"); }
BENCHMARK(BM_SqlCategory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlCategorySubstr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlClassifiers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlClassifiersSubstr)->Unit(benchmark::kMillisecond);

} // namespace
