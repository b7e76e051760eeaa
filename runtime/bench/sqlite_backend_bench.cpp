/*
 * The "sqlite" back end: records per second in the flat layout and in the normalised layout
 * (through the back end, whose records each get a savepoint, and through the writer alone), each
 * against a bare loop of prepared inserts of the same flat row (counter vs_bare, on the thread's
 * CPU time so a busy machine does not skew it); and the longest
 * time one write or flush holds the logger thread while retention purges a large database.
 * NV_BENCH_SQLITE_MB sizes that database (default 256).
 */
#include <benchmark/benchmark.h>

#include <cJSON.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_flowlog_record.h"
#include "flowlog/backends/sqlite_normalized.h"
#include "nv/nv_flowlog_backend.h"
#include "nv/nv_flowlog_record.h"

namespace {

using clock_type = std::chrono::steady_clock;

/* CPU time of the calling thread, in seconds. */
double thread_cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

nv_flowlog_names bench_names() {
    nv_flowlog_names n{};
    std::snprintf(n.base_app, sizeof n.base_app, "tls");
    std::snprintf(n.app, sizeof n.app, "example");
    return n;
}

struct bench_dir {
    std::string path;
    bench_dir() {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/nv-bench-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~bench_dir() {
        for (const char *f : {"/h.db", "/h.db-wal", "/h.db-shm"}) ::unlink((path + f).c_str());
        ::rmdir(path.c_str());
    }
    std::string db() const { return path + "/h.db"; }
};

nv_flowlog_backend *make_backend(const std::string &config) {
    nv_backend_register_builtins();
    cJSON *doc = cJSON_Parse(config.c_str());
    nv_flowlog_backend *b = nv_backend_create_type("sqlite", doc);
    cJSON_Delete(doc);
    return b;
}

/* Inserts `rows` flat rows through one prepared statement of 63 constant-ish values, 100 per
 * transaction, on a table the back end created; returns rows per CPU second. ingest_wall_ts_ms is
 * the given value (1 makes every row due for age retention). */
double bare_inserts(const std::string &path, int64_t rows, int64_t ingest) {
    sqlite3 *db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL;PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    std::string sql = "INSERT INTO flow_logs (schema_version, timestamp, type, worker_id, flow_id, ip_version, src_ip, "
                      "dst_ip, src_port, dst_port, proto, base_app_id, base_app, app_id, app, matched_signature, "
                      "action, flow_start_ts, flow_last_ts, log_ts, ingest_wall_ts_ms, aggregate_duration_ms, "
                      "aggregate_bytes_in, aggregate_bytes_out, aggregate_bytes_total, aggregate_pkts_in, "
                      "aggregate_pkts_out, aggregate_pkts_total, interval_start_ts, interval_end_ts, "
                      "interval_duration_ms, interval_bytes_in, interval_bytes_out, interval_bytes_total, "
                      "interval_pkts_in, interval_pkts_out, interval_pkts_total, interval_bps_in, interval_bps_out, "
                      "interval_bps_total, first_seen_c2s, last_seen_c2s, first_seen_s2c, last_seen_s2c, "
                      "server_network_delay, client_network_delay, server_data_delay, end_reason, hostname, "
                      "inspection, behavior, analysis, heuristics, subscriber_id, subscriber_name, device, geo, "
                      "process, classifiers, classifier_revision, app_category, app_vendor, scores) VALUES (";
    for (int i = 0; i < 63; ++i) sql += i ? ",?" : "?";
    sql += ")";
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    /* Per column: integer, text, JSON text, NULL, or the ingest time. */
    const char kinds[] = "ittitittiititittiiiiwiiiiiiiiiiiiiiiiiiiiiiiiiittnnnntttjjjtttj";
    const double start = thread_cpu_seconds();
    sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    for (int64_t row = 0; row < rows; ++row) {
        for (int i = 1; i <= 63; ++i) {
            switch (kinds[i - 1]) {
            case 't': sqlite3_bind_text(stmt, i, "example", -1, SQLITE_STATIC); break;
            case 'j': sqlite3_bind_text(stmt, i, "{}", -1, SQLITE_STATIC); break;
            case 'n': sqlite3_bind_null(stmt, i); break;
            case 'w': sqlite3_bind_int64(stmt, i, ingest); break;
            default: sqlite3_bind_int64(stmt, i, row + i);
            }
        }
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
        if (row % 100 == 99) sqlite3_exec(db, "COMMIT;BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    const double seconds = thread_cpu_seconds() - start;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return double(rows) / seconds;
}

/* The bare loop's rate, measured once on a scratch database. */
double bare_rate() {
    static const double rate = [] {
        bench_dir dir;
        nv_flowlog_backend *b = make_backend(R"({"path": ")" + dir.db() + "\"}");
        nv_backend_destroy(b);
        return bare_inserts(dir.db(), 200000, 1);
    }();
    return rate;
}

/* Items per second, and the rate as a share of the bare loop's. */
void report(benchmark::State &state, int64_t records, double start) {
    const double seconds = thread_cpu_seconds() - start;
    state.SetItemsProcessed(records);
    state.counters["vs_bare"] = double(records) / seconds / bare_rate();
}

void BM_SqliteBarePreparedInsert(benchmark::State &state) {
    for (auto _ : state) state.counters["rows_per_s"] = bare_rate();
}
BENCHMARK(BM_SqliteBarePreparedInsert)->Iterations(1);

/* arg: layout (0 flat, 1 normalised) */
void BM_SqliteBackendWrite(benchmark::State &state) {
    bench_dir dir;
    const bool normalized = state.range(0) != 0;
    nv_flowlog_backend *b =
        make_backend(R"({"path": ")" + dir.db() + "\"" + (normalized ? R"(, "layout": "normalized")" : "") + "}");
    if (b == nullptr) {
        state.SkipWithError("sqlite back end not created");
        return;
    }
    nv_flowlog_record r = bench_flowlog_record();
    const nv_flowlog_names n = bench_names();
    bare_rate();
    const double start = thread_cpu_seconds();
    for (auto _ : state) {
        r.flow_id++;
        r.log_ts++;
        if (nv_backend_write(b, &r, &n) != 0) {
            state.SkipWithError("write failed");
            break;
        }
    }
    nv_backend_stats stats{};
    nv_backend_get_stats(b, &stats);
    report(state, int64_t(stats.records_written), start);
    state.counters["bytes_per_record"] =
        stats.records_written ? double(stats.bytes_written) / stats.records_written : 0;
    nv_backend_destroy(b);
}
BENCHMARK(BM_SqliteBackendWrite)->ArgName("normalized")->Arg(0)->Arg(1);

/* The normalised writer alone in transactions of 100: the cost of the per-record savepoint is
 * the difference to BM_SqliteBackendWrite/normalized:1. */
void BM_SqliteNormalizedWriterWithoutSavepoint(benchmark::State &state) {
    bench_dir dir;
    nv_flowlog_backend *schema = make_backend(R"({"path": ")" + dir.db() + R"(", "layout": "normalized"})");
    nv_backend_destroy(schema);
    sqlite3 *db = nullptr;
    sqlite3_open(dir.db().c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL;PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    nv_sqlite_normalized *w = nullptr;
    if (nv_sqlite_normalized_prepare(db, &w) != 0) {
        state.SkipWithError("writer not prepared");
        sqlite3_close(db);
        return;
    }
    nv_flowlog_record r = bench_flowlog_record();
    const nv_flowlog_names n = bench_names();
    nv_sqlite_error error;
    int64_t written = 0;
    bare_rate();
    const double start = thread_cpu_seconds();
    sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    for (auto _ : state) {
        r.flow_id++;
        r.log_ts++;
        if (nv_sqlite_normalized_write(w, &r, &n, "", nullptr, &error) != 0) {
            state.SkipWithError(error.message);
            break;
        }
        if (++written % 100 == 0) sqlite3_exec(db, "COMMIT;BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    report(state, written, start);
    nv_sqlite_normalized_close(w);
    sqlite3_close(db);
}
BENCHMARK(BM_SqliteNormalizedWriterWithoutSavepoint);

/* A flat database of NV_BENCH_SQLITE_MB whose rows are all past the age limit: the logger
 * writes on while each retention run deletes its batches. max_stall_ms is the longest single
 * write (which may carry a commit and a retention run). */
void BM_SqliteRetentionStall(benchmark::State &state) {
    bench_dir dir;
    const char *mb_text = std::getenv("NV_BENCH_SQLITE_MB");
    const int64_t mb = mb_text != nullptr ? std::atoll(mb_text) : 256;
    nv_flowlog_backend *schema = make_backend(R"({"path": ")" + dir.db() + "\"}");
    nv_backend_destroy(schema);
    bare_inserts(dir.db(), mb * 1024 * 1024 / 620, 1); /* about 620 bytes a row with its indexes */
    state.counters["db_mb"] = double(mb);
    nv_flowlog_backend *b = make_backend(R"({"path": ")" + dir.db() + R"(", "retention": {"enabled": true,
        "max_age_sec": 60, "maintenance_interval_sec": 1}})");
    if (b == nullptr) {
        state.SkipWithError("sqlite back end not created");
        return;
    }
    nv_flowlog_record r = bench_flowlog_record();
    const nv_flowlog_names n = bench_names();
    double longest = 0;
    for (auto _ : state) {
        r.flow_id++;
        const auto start = clock_type::now();
        nv_backend_write(b, &r, &n);
        const double ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
        if (ms > longest) longest = ms;
    }
    state.counters["max_stall_ms"] = longest;
    nv_backend_destroy(b);
}
BENCHMARK(BM_SqliteRetentionStall)->Iterations(300000)->Unit(benchmark::kMillisecond);

} /* namespace */
