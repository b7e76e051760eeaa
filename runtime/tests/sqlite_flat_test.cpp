/* The sqlite back end in its flat layout, read back by independent readers: python's sqlite3
 * compares every row with the JSON line of the same record, the sqlite3 shell reads while the
 * engine writes, and older tables are upgraded with their rows kept. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "flowlog_render_support.h"
#include "flowlog_sample_record.h"
#include "nv/nv_flowlog_json.h"
#include "sqlite_test_support.h"
#include "support/oracle.h"
#include "support/temp_dir.h"

namespace {

std::string flat_config(const std::string &path, const std::string &extra = "") {
    return R"({"type": "sqlite", "path": ")" + path + "\"" + extra + "}";
}

/* Records that between them use every column: IPv6, an END with its reason, names with
 * classifiers and scores, published fields in groups, and a host name that is not UTF-8. */
std::vector<std::pair<nv_flowlog_record, nv_flowlog_names>> varied_records() {
    std::vector<std::pair<nv_flowlog_record, nv_flowlog_names>> out;
    nv_test::RecordBuilder b;
    b.r = sample_flowlog_record(NV_FLOWLOG_NEW, 0x1234abcd);
    b.text("flow.inspection.tls.sni", "example.org").flag("flow.behavior.beacon", true).text("flow.geo.country", "DE");
    out.emplace_back(b.r, sample_flowlog_names());

    nv_flowlog_record end = sample_flowlog_record(NV_FLOWLOG_END, 7);
    end.end_reason = NV_FLOWLOG_END_TCP_RST;
    end.ip_version = 6;
    end.src_ip6[15] = 1;
    end.dst_ip6[0] = 0x20, end.dst_ip6[1] = 0x01, end.dst_ip6[2] = 0x0d, end.dst_ip6[3] = 0xb8, end.dst_ip6[15] = 9;
    end.log_ts = 1767323046000ull; /* a whole second */
    end.interval_bytes_in = 4000, end.interval_duration_ms = 250, end.interval_bps_in = 128000;
    end.aggregate_pkts_total = 12, end.server_network_delay = -5;
    end.subscriber_mac[0] = 0x02, end.subscriber_mac[5] = 0xfe;
    std::snprintf(end.subscriber_name, sizeof end.subscriber_name, "kitchen \"tv\"");
    std::snprintf(end.device_detected, sizeof end.device_detected, "tv");
    std::snprintf(end.hostname, sizeof end.hostname, "bad\xff\xfe-name\xc3");
    std::snprintf(end.matched_signature, sizeof end.matched_signature, "sig-1");
    nv_flowlog_names n = sample_flowlog_names();
    std::snprintf(n.app, sizeof n.app, "Video");
    std::snprintf(n.app_category, sizeof n.app_category, "media/streaming");
    std::snprintf(n.app_vendor, sizeof n.app_vendor, "Vendor \xe2\x82\xac");
    std::snprintf(n.classifier_revision, sizeof n.classifier_revision, "0123456789abcdef");
    n.classifier_count = 1;
    n.classifiers[0] = {2, 4, "risk", "high"};
    n.score_count = 1;
    n.scores[0] = {0, 7, 2, "trust", "medium"};
    out.emplace_back(end, n);

    nv_flowlog_record update = sample_flowlog_record(NV_FLOWLOG_UPDATE, 8);
    update.aggregate_bytes_total = 1ull << 40;
    nv_flowlog_names unresolved = sample_flowlog_names();
    unresolved.classifier_unresolved = 1;
    out.emplace_back(update, unresolved);
    return out;
}

class SqliteFlat : public testing::Test {
protected:
    nv_test::TestCatalogue catalogue{{
        {"flow.inspection.tls.sni", NV_FLOWLOG_FIELD_STRING, "tls.sni"},
        {"flow.behavior.beacon", NV_FLOWLOG_FIELD_BOOL, "beacon"},
        {"flow.geo.country", NV_FLOWLOG_FIELD_STRING, "country"},
    }};
    nvtest::temp_dir dir;
};

TEST_F(SqliteFlat, OpensInANewDirectoryWithTableIndexesViewsAndAnOpenTransaction) {
    const std::string path = dir / "new/deeper/history.db";
    sqltest::backend b(flat_config(path));
    ASSERT_TRUE(b);
    struct stat st;
    ASSERT_EQ(stat((dir / "new/deeper").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    const auto objects = sqltest::rows(path, "SELECT type, name FROM sqlite_master WHERE name LIKE 'flow_logs%' "
                                             "ORDER BY type, name");
    std::string names;
    for (const auto &o : objects) names += o[0] + ":" + o[1] + " ";
    EXPECT_EQ(names, "index:flow_logs_app_idx index:flow_logs_base_app_idx index:flow_logs_ingest_wall_idx "
                     "index:flow_logs_interval_end_idx index:flow_logs_type_idx table:flow_logs "
                     "view:flow_logs_rtv_buckets view:flow_logs_rtv_latest ");
    EXPECT_EQ(sqltest::cell(path, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(sqltest::cell(path, "SELECT count(*) FROM pragma_table_info('flow_logs')"), "64");

    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_BUSY)
        << "the back end holds the write transaction";
    sqlite3_close(other);
}

TEST_F(SqliteFlat, EveryColumnAgreesWithTheJsonLineInPython) {
    NV_NEED_ORACLE(nvtest::have_program("python3"), "python3");
    const std::string path = dir / "h.db", lines = dir / "h.jsonl";
    sqltest::backend b(flat_config(path));
    ASSERT_TRUE(b);
    std::ofstream json(lines);
    for (const auto &[r, n] : varied_records()) {
        ASSERT_EQ(b.write(r, n), 0) << b.last_error();
        char buf[16384];
        ASSERT_GT(nv_backend_format_json(&r, &n, buf, sizeof buf), 0);
        json << buf;
    }
    json.close();
    ASSERT_EQ(b.flush(), 0);
    const std::string out = sqltest::run("/usr/bin/python3 " NV_TEST_SOURCE_DIR "/sqlite_rows_check.py flat '" + path +
                                         "' '" + lines + "' 2>&1");
    EXPECT_EQ(out, "ok 3\n");
    EXPECT_EQ(sqltest::cell(path, "SELECT timestamp FROM flow_logs WHERE type = 'END'"), "2026-01-02T03:04:06.000Z");
    EXPECT_EQ(sqltest::cell(path, "SELECT hostname FROM flow_logs WHERE type = 'END'"),
              "bad\xEF\xBF\xBD\xEF\xBF\xBD-name\xEF\xBF\xBD")
        << "ill-formed bytes become U+FFFD";
    EXPECT_EQ(sqltest::cell(path, "SELECT count(*) FROM flow_logs WHERE inspection IS NULL"), "2");
    EXPECT_EQ(sqltest::cell(path, "SELECT classifiers FROM flow_logs WHERE type = 'UPDATE'"), "null");
    const nv_backend_stats s = b.stats();
    EXPECT_EQ(s.records_written, 3u);
    EXPECT_EQ(s.flushes, 1u);
    EXPECT_GT(s.bytes_written, 3u * 256u);
}

TEST_F(SqliteFlat, ShellReadsViewsAndSchemaWhileTheEngineWrites) {
    NV_NEED_ORACLE(nvtest::have_program("sqlite3"), "sqlite3 shell");
    const std::string path = dir / "h.db";
    sqltest::backend b(flat_config(path, R"(, "rtv_bucket_ms": 1000)"));
    ASSERT_TRUE(b);
    for (uint32_t i = 0; i < 4; ++i) {
        nv_flowlog_record r = sample_flowlog_record(i == 0 ? NV_FLOWLOG_NEW : NV_FLOWLOG_UPDATE, 100 + i);
        r.interval_end_ts = 10500 + 1000 * (i % 2);
        r.interval_bytes_total = 100 * (i + 1);
        nv_flowlog_names n = sample_flowlog_names();
        std::snprintf(n.app, sizeof n.app, "%s", i == 3 ? "" : "web");
        ASSERT_EQ(b.write(r, n), 0);
    }
    ASSERT_EQ(b.flush(), 0);
    ASSERT_EQ(b.write(sample_flowlog_record(NV_FLOWLOG_END, 200), sample_flowlog_names()), 0) << "left uncommitted";

    const std::string shell = "sqlite3 -readonly -separator ' ' '" + path + "' ";
    EXPECT_EQ(sqltest::run(shell + "'SELECT count(*) FROM flow_logs' 2>&1"), "4\n") << "the open transaction is unseen";
    EXPECT_EQ(sqltest::run(shell + "'SELECT * FROM flow_logs_rtv_buckets ORDER BY 1, 2' 2>&1"),
              "11000 web 0 300 0 1\n12000 unknown 0 400 0 1\n12000 web 0 200 0 1\n");
    EXPECT_EQ(sqltest::run(shell + "'SELECT interval_end_ts, app_name FROM flow_logs_rtv_latest ORDER BY 2' 2>&1"),
              "12000 unknown\n12000 web\n");
    EXPECT_EQ(sqltest::run(shell + "'PRAGMA user_version' 2>&1"), "0\n");
    std::ifstream golden(NV_TEST_SOURCE_DIR "/golden/sqlite_flat.schema");
    std::stringstream want;
    want << golden.rdbuf();
    EXPECT_EQ(sqltest::run(shell + "'.schema' 2>&1"), want.str());
}

TEST_F(SqliteFlat, BatchSizeOneCommitsEveryRecord) {
    const std::string path = dir / "h.db";
    sqltest::backend b(flat_config(path, R"(, "batch_size": 1)"));
    ASSERT_TRUE(b);
    for (uint32_t i = 1; i <= 3; ++i) {
        ASSERT_EQ(b.write(sample_flowlog_record(NV_FLOWLOG_NEW, i), sample_flowlog_names()), 0);
        EXPECT_EQ(sqltest::cell(path, "SELECT count(*) FROM flow_logs"), std::to_string(i));
    }
    EXPECT_EQ(b.stats().flushes, 3u);
}

TEST_F(SqliteFlat, ReopenAndDestroyCommitWhatIsPending) {
    const std::string path = dir / "h.db";
    sqltest::backend b(flat_config(path));
    ASSERT_TRUE(b);
    ASSERT_EQ(b.write(sample_flowlog_record(NV_FLOWLOG_NEW, 1), sample_flowlog_names()), 0);
    EXPECT_EQ(sqltest::cell(path, "SELECT count(*) FROM flow_logs"), "0");
    ASSERT_EQ(nv_backend_reopen(b.get()), 0);
    EXPECT_EQ(sqltest::cell(path, "SELECT count(*) FROM flow_logs"), "1");
    EXPECT_EQ(b.stats().reopens, 1u);
    ASSERT_EQ(b.write(sample_flowlog_record(NV_FLOWLOG_NEW, 2), sample_flowlog_names()), 0) << "writes go on";
    b.close();
    EXPECT_EQ(sqltest::cell(path, "SELECT group_concat(flow_id) FROM flow_logs"), "00000001,00000002");
}

TEST_F(SqliteFlat, OlderTableGainsItsColumnsAndKeepsItsRows) {
    const std::string path = dir / "old.db";
    sqltest::exec(path,
                  "CREATE TABLE flows_v1 (id INTEGER PRIMARY KEY AUTOINCREMENT, schema_version INTEGER NOT NULL, "
                  "timestamp TEXT NOT NULL, type TEXT NOT NULL, worker_id INTEGER NOT NULL, flow_id TEXT NOT NULL, "
                  "ip_version INTEGER NOT NULL, src_ip TEXT NOT NULL, dst_ip TEXT NOT NULL, src_port INTEGER NOT "
                  "NULL, dst_port INTEGER NOT NULL, proto TEXT NOT NULL, base_app_id INTEGER NOT NULL, base_app TEXT "
                  "NOT NULL, app_id INTEGER NOT NULL, app TEXT NOT NULL, action INTEGER NOT NULL, flow_start_ts "
                  "INTEGER NOT NULL, flow_last_ts INTEGER NOT NULL, log_ts INTEGER NOT NULL, aggregate_duration_ms "
                  "INTEGER NOT NULL, aggregate_bytes_in INTEGER NOT NULL, aggregate_bytes_out INTEGER NOT NULL, "
                  "aggregate_bytes_total INTEGER NOT NULL, aggregate_pkts_in INTEGER NOT NULL, aggregate_pkts_out "
                  "INTEGER NOT NULL, aggregate_pkts_total INTEGER NOT NULL, interval_start_ts INTEGER NOT NULL, "
                  "interval_end_ts INTEGER NOT NULL, interval_duration_ms INTEGER NOT NULL, interval_bytes_in "
                  "INTEGER NOT NULL, interval_bytes_out INTEGER NOT NULL, interval_bytes_total INTEGER NOT NULL, "
                  "interval_pkts_in INTEGER NOT NULL, interval_pkts_out INTEGER NOT NULL, interval_pkts_total "
                  "INTEGER NOT NULL, interval_bps_in INTEGER NOT NULL, interval_bps_out INTEGER NOT NULL, "
                  "interval_bps_total INTEGER NOT NULL, first_seen_c2s INTEGER NOT NULL, last_seen_c2s INTEGER NOT "
                  "NULL, first_seen_s2c INTEGER NOT NULL, last_seen_s2c INTEGER NOT NULL, server_network_delay "
                  "INTEGER NOT NULL, client_network_delay INTEGER NOT NULL, server_data_delay INTEGER NOT NULL, "
                  "end_reason TEXT NOT NULL, hostname TEXT NOT NULL, inspection TEXT, behavior TEXT, analysis TEXT, "
                  "heuristics TEXT, subscriber_id TEXT NOT NULL, subscriber_name TEXT NOT NULL, device TEXT NOT "
                  "NULL);"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25) "
                  "INSERT INTO flows_v1 SELECT NULL, 16, 't', 'END', 0, printf('%08x', i), 4, 'a', 'b', 1, 2, 'TCP', "
                  "0, 'x', 0, 'old-app', 0, 0, 0, i, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
                  "0, 0, 0, 0, 0, 'timeout', 'h', NULL, NULL, NULL, NULL, 's', 'n', 'd' FROM n;");
    const uint64_t before = static_cast<uint64_t>(time(nullptr)) * 1000u;
    sqltest::backend b(flat_config(path, R"(, "table": "flows_v1")"));
    ASSERT_TRUE(b) << "upgraded";
    EXPECT_EQ(sqltest::cell(path, "SELECT count(*) FROM flows_v1 WHERE app = 'old-app'"), "25");
    EXPECT_EQ(sqltest::cell(path, "SELECT count(*) FROM pragma_table_info('flows_v1')"), "64");
    EXPECT_EQ(sqltest::cell(path, "SELECT count(*) FROM flows_v1 WHERE scores = '{}' AND app_vendor = '' AND geo = "
                                  "'{}' AND classifiers = '{}' AND matched_signature = ''"),
              "25");
    EXPECT_EQ(sqltest::cell(path, "SELECT count(*) FROM flows_v1 WHERE ingest_wall_ts_ms >= " + std::to_string(before)),
              "25")
        << "aged from the first open that knows the column";
    nv_flowlog_names n = sample_flowlog_names();
    std::snprintf(n.app_vendor, sizeof n.app_vendor, "new-vendor");
    ASSERT_EQ(b.write(sample_flowlog_record(NV_FLOWLOG_NEW, 99), n), 0);
    ASSERT_EQ(b.flush(), 0);
    EXPECT_EQ(sqltest::cell(path, "SELECT app_vendor FROM flows_v1 WHERE flow_id = '00000063'"), "new-vendor");
}

TEST_F(SqliteFlat, AgeRetentionRemovesOldRowsInBoundedBatches) {
    const std::string path = dir / "h.db";
    const std::string retention =
        R"(, "retention": {"enabled": true, "max_age_sec": 3600, "delete_batch_rows": 2, "max_batches_per_cycle": 2})";
    {
        sqltest::backend b(flat_config(path, retention));
        ASSERT_TRUE(b);
        for (uint32_t i = 1; i <= 8; ++i)
            ASSERT_EQ(b.write(sample_flowlog_record(NV_FLOWLOG_NEW, i), sample_flowlog_names()), 0);
        ASSERT_EQ(b.flush(), 0);
    }
    sqltest::exec(path, "UPDATE flow_logs SET ingest_wall_ts_ms = 1000 + id WHERE id <= 6");
    sqltest::backend b(flat_config(path, retention));
    ASSERT_TRUE(b);
    ASSERT_EQ(b.flush(), 0);
    EXPECT_EQ(sqltest::cell(path, "SELECT group_concat(id) FROM flow_logs"), "5,6,7,8")
        << "two batches of two, oldest first, then the budget is spent";
}

TEST_F(SqliteFlat, SizeRetentionShrinksTheTableBelowItsLimit) {
    const std::string path = dir / "h.db";
    {
        sqltest::backend fill(flat_config(path));
        ASSERT_TRUE(fill);
        nv_flowlog_record r = sample_flowlog_record(NV_FLOWLOG_UPDATE, 1);
        std::memset(r.hostname, 'h', 255);
        for (uint32_t i = 0; i < 3000; ++i) {
            r.flow_id = i;
            ASSERT_EQ(fill.write(r, sample_flowlog_names()), 0);
        }
    }
    sqltest::backend b(flat_config(path, R"(, "retention": {"enabled": true, "max_db_size_mb": 1,
        "delete_batch_rows": 500, "max_batches_per_cycle": 20})"));
    ASSERT_TRUE(b);
    ASSERT_EQ(b.flush(), 0);
    const uint64_t used = std::stoull(sqltest::cell(
        path, "SELECT (page_count - freelist_count) * page_size FROM pragma_page_count, pragma_freelist_count, "
              "pragma_page_size"));
    EXPECT_LE(used, 1u << 20);
    const std::string left = sqltest::cell(path, "SELECT count(*) FROM flow_logs");
    EXPECT_LT(std::stoul(left), 3000u);
    EXPECT_EQ(sqltest::cell(path, "SELECT min(flow_id) FROM flow_logs"),
              sqltest::cell(path, "SELECT printf('%08x', 3000 - " + left + ")"))
        << "the oldest went first";
}

TEST_F(SqliteFlat, DatabaseWithoutIncrementalVacuumWarnsAndNeverVacuums) {
    const std::string path = dir / "h.db";
    { sqltest::backend plain(flat_config(path)); }
    testing::internal::CaptureStderr();
    sqltest::backend b(flat_config(path, R"(, "retention": {"enabled": true, "max_age_sec": 60,
        "vacuum_mode": "incremental"}})"));
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(b);
    EXPECT_NE(log.find("WARNING sqlite: '" + path + "' was created without incremental auto_vacuum"), std::string::npos)
        << log;
    EXPECT_EQ(sqltest::cell(path, "PRAGMA auto_vacuum"), "0");
    ASSERT_EQ(b.flush(), 0);
}

TEST_F(SqliteFlat, BadInputIsRefusedWithAClearErrorAndNothingElseIsLost) {
    const std::string path = dir / "h.db";
    sqltest::backend b(flat_config(path));
    ASSERT_TRUE(b);
    nv_flowlog_record huge = sample_flowlog_record(NV_FLOWLOG_UPDATE, 2);
    huge.aggregate_bytes_in = UINT64_MAX;
    nv_flowlog_record full_host = sample_flowlog_record(NV_FLOWLOG_UPDATE, 3);
    std::memset(full_host.hostname, 'h', sizeof full_host.hostname); /* no terminator */
    nv_flowlog_names nine = sample_flowlog_names();
    nine.classifier_count = 9;

    ASSERT_EQ(b.write(sample_flowlog_record(NV_FLOWLOG_NEW, 1), sample_flowlog_names()), 0);
    EXPECT_EQ(b.write(huge, sample_flowlog_names()), NV_BACKEND_EWRITE);
    EXPECT_EQ(b.last_error(), "25 value does not fit a signed 64-bit integer");
    EXPECT_EQ(b.write(sample_flowlog_record(NV_FLOWLOG_NEW, 4), nine), NV_BACKEND_EWRITE);
    ASSERT_EQ(b.write(full_host, sample_flowlog_names()), 0);
    ASSERT_EQ(b.flush(), 0);
    EXPECT_EQ(sqltest::cell(path, "SELECT group_concat(flow_id) FROM flow_logs"), "00000001,00000003");
    EXPECT_EQ(sqltest::cell(path, "SELECT length(hostname) FROM flow_logs WHERE flow_id = '00000003'"), "256")
        << "the field is read up to its size, never past it";
    const nv_backend_stats s = b.stats();
    EXPECT_EQ(s.records_written, 2u);
    EXPECT_EQ(s.write_failures, 2u);
}

} /* namespace */
