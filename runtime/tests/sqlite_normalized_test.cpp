/* The normalised SQLite history: the schema is created, validated text-exactly and upgraded
 * from older layouts with rows kept; the writer turns records into flows, samples, classifiers
 * and scores; a refused record takes nothing else with it; retention removes old samples and
 * the flows left without any. */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "flowlog/backends/sqlite_normalized.h"
#include "flowlog_render_support.h"
#include "flowlog_sample_record.h"
#include "nv/nv_flowlog_json.h"
#include "sqlite_test_support.h"
#include "support/oracle.h"
#include "support/temp_dir.h"

namespace {

const char kRevision[] = "0123456789abcdef";
const char kOtherRevision[] = "fedcba9876543210";

std::string normalized_config(const std::string &path, const std::string &extra = "") {
    return R"({"type": "sqlite", "layout": "normalized", "path": ")" + path + "\"" + extra + "}";
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

nv_flowlog_names names_with(int classifiers, std::vector<int> score_slots = {}, const char *revision = kRevision) {
    nv_flowlog_names n = sample_flowlog_names();
    std::snprintf(n.classifier_revision, sizeof n.classifier_revision, "%s", revision);
    n.classifier_count = uint8_t(classifiers);
    for (int i = 0; i < classifiers && i < NV_FLOWLOG_CLASSIFIERS; ++i) {
        n.classifiers[i].slot = uint8_t(i);
        n.classifiers[i].value_index = uint16_t(10 + i);
        std::snprintf(n.classifiers[i].name, sizeof n.classifiers[i].name, "slot%d", i);
        std::snprintf(n.classifiers[i].value, sizeof n.classifiers[i].value, "value%d", i);
    }
    n.score_count = uint8_t(score_slots.size());
    for (size_t i = 0; i < score_slots.size(); ++i) {
        n.scores[i] = {uint8_t(score_slots[i]), 5, 1, "", ""};
        std::snprintf(n.scores[i].name, sizeof n.scores[i].name, "score%d", score_slots[i]);
        std::snprintf(n.scores[i].term, sizeof n.scores[i].term, "term%d", score_slots[i]);
    }
    return n;
}

nv_flowlog_record flow_record(uint8_t type, uint32_t flow_id, uint64_t log_ts, uint64_t last_ts) {
    nv_flowlog_record r = sample_flowlog_record(type, flow_id);
    r.flow_start_ts = 1000;
    r.log_ts = r.interval_end_ts = log_ts;
    r.flow_last_ts = last_ts;
    r.aggregate_bytes_in = last_ts;
    return r;
}

const std::vector<nv_test::TestCatalogue::Field> kGeoFields = {
    {"flow.geo.endpoint", NV_FLOWLOG_FIELD_STRING, "endpoint"},
    {"flow.geo.country_iso_code", NV_FLOWLOG_FIELD_STRING, "country_iso_code"},
    {"flow.geo.continent_code", NV_FLOWLOG_FIELD_STRING, "continent_code"},
    {"flow.geo.as_number", NV_FLOWLOG_FIELD_U32, "as_number"},
    {"flow.geo.db_build", NV_FLOWLOG_FIELD_U32, "db_build"},
    {"flow.geo.city", NV_FLOWLOG_FIELD_STRING, "city"},
    {"flow.inspection.agent", NV_FLOWLOG_FIELD_STRING, "agent"},
    {"flow.inspection.blob", NV_FLOWLOG_FIELD_BYTES, "blob"},
};

/* A record whose geo group holds the five members, with one value or member changed. */
nv_flowlog_record geo_record(uint32_t flow_id, const std::string &country = "DE", bool drop_build = false,
                             bool add_city = false) {
    nv_test::RecordBuilder b;
    b.r = flow_record(NV_FLOWLOG_NEW, flow_id, 5000, 5000);
    b.text("flow.geo.endpoint", "server").text("flow.geo.country_iso_code", country);
    b.text("flow.geo.continent_code", "EU").u32("flow.geo.as_number", 3320);
    if (!drop_build) b.u32("flow.geo.db_build", 20260101);
    if (add_city) b.text("flow.geo.city", "Berlin");
    return b.r;
}

/* The writer on a fresh in-memory database. */
class SqliteNormalizedWriter : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        ASSERT_EQ(nv_sqlite_normalized_create_schema(db), 0);
        ASSERT_EQ(nv_sqlite_normalized_prepare(db, &writer), 0);
    }
    void TearDown() override {
        nv_sqlite_normalized_close(writer);
        sqlite3_close(db);
    }
    int write(const nv_flowlog_record &r, const nv_flowlog_names &n = sample_flowlog_names()) {
        return nv_sqlite_normalized_write(writer, &r, &n, "edge", nullptr, &error);
    }
    std::string q(const std::string &sql) {
        sqlite3_stmt *stmt = nullptr;
        std::string out;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
                out += (i ? "|" : "") + (t ? std::string(t) : "NULL");
            }
            out += ";";
        }
        sqlite3_finalize(stmt);
        return out;
    }
    nv_test::TestCatalogue catalogue{kGeoFields};
    sqlite3 *db = nullptr;
    nv_sqlite_normalized *writer = nullptr;
    nv_sqlite_error error;
};

TEST_F(SqliteNormalizedWriter, LaterRecordsUpdateTheLifetimeOnlyWhenNewer) {
    ASSERT_EQ(write(flow_record(NV_FLOWLOG_NEW, 1, 2000, 2000)), 0) << error.message;
    ASSERT_EQ(write(flow_record(NV_FLOWLOG_NEW, 1, 3000, 3000)), 0) << "a second NEW adds its sample";
    EXPECT_EQ(q("SELECT count(*), flow_last_ts_ms, source_id FROM flows"), "1|2000|edge;");
    ASSERT_EQ(write(flow_record(NV_FLOWLOG_UPDATE, 1, 6000, 6000), names_with(0, {0})), 0);
    EXPECT_EQ(q("SELECT flow_last_ts_ms, aggregate_bytes_in FROM flows"), "6000|6000;");
    ASSERT_EQ(write(flow_record(NV_FLOWLOG_UPDATE, 1, 5000, 4000), names_with(0, {0, 1})), 0)
        << "an older update still leaves its sample";
    EXPECT_EQ(q("SELECT flow_last_ts_ms FROM flows"), "6000;");
    EXPECT_EQ(q("SELECT score_id FROM flow_scores"), "0;") << "nor does it change the scores";
    EXPECT_EQ(q("SELECT group_concat(log_ts_ms || ':' || type) FROM samples"), "2000:1,3000:1,5000:2,6000:2;");

    EXPECT_EQ(write(flow_record(NV_FLOWLOG_UPDATE, 1, 6000, 7000)), -2) << "same sample key";
    EXPECT_EQ(error.code, SQLITE_CONSTRAINT_PRIMARYKEY) << error.message;
}

TEST_F(SqliteNormalizedWriter, AnEndStampedBeforeTheLastUpdateStillClosesTheLifetime) {
    /* UPDATEs carry their interval boundary, an END the flow's last packet: here 9000 < 10000. */
    ASSERT_EQ(write(flow_record(NV_FLOWLOG_NEW, 1, 2000, 2000)), 0);
    ASSERT_EQ(write(flow_record(NV_FLOWLOG_UPDATE, 1, 10000, 9000), names_with(0, {0})), 0);
    nv_flowlog_record end = flow_record(NV_FLOWLOG_END, 1, 9000, 9000);
    end.end_reason = NV_FLOWLOG_END_SHUTDOWN;
    ASSERT_EQ(write(end, names_with(2, {0})), 0);
    EXPECT_EQ(q("SELECT end_reason FROM flows"), "5;");
    EXPECT_EQ(q("SELECT count(*) FROM flow_classifiers"), "2;") << "END records alone carry classifiers";
    ASSERT_EQ(write(flow_record(NV_FLOWLOG_UPDATE, 1, 11000, 9500)), 0) << "a late UPDATE adds its sample";
    EXPECT_EQ(q("SELECT end_reason, flow_last_ts_ms FROM flows"), "5|9000;") << "but does not reopen the lifetime";
}

TEST_F(SqliteNormalizedWriter, ClassifiersAndScoresWithDictionaryRowsOncePerRevision) {
    ASSERT_EQ(write(flow_record(NV_FLOWLOG_END, 1, 2000, 2000), names_with(3)), 0) << error.message;
    EXPECT_EQ(q("SELECT group_concat(slot_id || '=' || value_id) FROM flow_classifiers"), "0=10,1=11,2=12;");
    EXPECT_EQ(q("SELECT group_concat(revision || ':' || slot || '=' || value) FROM classifier_dictionary"),
              "0123456789abcdef:slot0=value0,0123456789abcdef:slot1=value1,0123456789abcdef:slot2=value2;");
    ASSERT_EQ(write(flow_record(NV_FLOWLOG_END, 2, 2000, 2000), names_with(3)), 0);
    EXPECT_EQ(q("SELECT count(*) FROM flow_classifiers"), "6;");
    EXPECT_EQ(q("SELECT count(*) FROM classifier_dictionary"), "3;");

    ASSERT_EQ(write(flow_record(NV_FLOWLOG_UPDATE, 3, 2000, 2000), names_with(0, {0, 1, 2})), 0);
    ASSERT_EQ(write(flow_record(NV_FLOWLOG_UPDATE, 3, 3000, 3000), names_with(0, {0, 2})), 0);
    EXPECT_EQ(q("SELECT group_concat(score_id || ':' || rating || ':' || term_id) FROM flow_scores"), "0:5:1,2:5:1;");
    EXPECT_EQ(q("SELECT group_concat(score_id || '.' || term_id || '=' || score || '/' || term) FROM score_dictionary"),
              "0.0=score0/,0.1=score0/term0,1.0=score1/,1.1=score1/term1,2.0=score2/,2.1=score2/term2;");
    EXPECT_EQ(q("SELECT count(*) FROM flow_classifiers WHERE flow_key = (SELECT flow_key FROM flows WHERE flow_id = "
                "3)"),
              "0;")
        << "UPDATE records carry no classifiers";
}

TEST_F(SqliteNormalizedWriter, InvalidRecordsAreRefusedAndWriteNothing) {
    nv_flowlog_record bad_type = flow_record(NV_FLOWLOG_NEW, 9, 2000, 2000);
    bad_type.type = 4;
    nv_flowlog_record bad_version = flow_record(NV_FLOWLOG_NEW, 9, 2000, 2000);
    bad_version.ip_version = 5;
    nv_flowlog_record huge = flow_record(NV_FLOWLOG_NEW, 9, 2000, 2000);
    huge.aggregate_bytes_out = uint64_t(INT64_MAX) + 1;
    nv_flowlog_names bad_app = sample_flowlog_names();
    std::snprintf(bad_app.app, sizeof bad_app.app, "app\xc0\xaf");
    nv_flowlog_names bad_rating = names_with(0, {1});
    bad_rating.scores[0].rating = 11;
    const struct {
        const char *what;
        nv_flowlog_record record;
        nv_flowlog_names names;
    } cases[] = {
        {"type 4", bad_type, sample_flowlog_names()},
        {"ip_version 5", bad_version, sample_flowlog_names()},
        {"counter past INT64_MAX", huge, sample_flowlog_names()},
        {"overlong form in app", flow_record(NV_FLOWLOG_NEW, 9, 2000, 2000), bad_app},
        {"geo missing a member", geo_record(9, "DE", true), sample_flowlog_names()},
        {"geo with another member", geo_record(9, "DE", false, true), sample_flowlog_names()},
        {"lower-case country", geo_record(9, "de"), sample_flowlog_names()},
        {"nine classifiers", flow_record(NV_FLOWLOG_END, 9, 2000, 2000), names_with(9)},
        {"revision of 15 characters", flow_record(NV_FLOWLOG_END, 9, 2000, 2000), names_with(1, {}, "0123456789abcde")},
        {"rating 11", flow_record(NV_FLOWLOG_UPDATE, 9, 2000, 2000), bad_rating},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(sqlite3_exec(db, "SAVEPOINT t;", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(write(c.record, c.names), -2) << c.what;
        EXPECT_EQ(std::string(error.message), "invalid record value") << c.what;
        EXPECT_EQ(error.code, 1) << c.what;
        ASSERT_EQ(sqlite3_exec(db, "ROLLBACK TO t; RELEASE t;", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    EXPECT_EQ(q("SELECT (SELECT count(*) FROM flows) + (SELECT count(*) FROM samples)"), "0;");
    ASSERT_EQ(write(geo_record(10)), 0) << "the five members with valid values";
}

TEST_F(SqliteNormalizedWriter, AddressesAsSixteenBytesAndQueryStateAsText) {
    ASSERT_EQ(write(geo_record(1)), 0) << error.message;
    EXPECT_EQ(q("SELECT hex(src_ip), hex(dst_ip), hex(subscriber_id) FROM flows"),
              "00000000000000000000FFFF0A000001|00000000000000000000FFFF5DB8D822|000000000000;");
    EXPECT_EQ(q("SELECT query_state FROM samples"),
              R"({"version":2,"client_ip":"10.0.0.1","server_ip":"93.184.216.34","client_port":51000,)"
              R"("server_port":443,"protocol":6,"app":"unknown","app_category":"","bytes_in":5000,"bytes_out":0,)"
              R"("packets_in":0,"packets_out":0,"geo":{"endpoint":"server","country_iso_code":"DE",)"
              R"("continent_code":"EU","as_number":3320,"db_build":20260101}};)");

    nv_flowlog_record mapped = flow_record(NV_FLOWLOG_NEW, 2, 2000, 2000);
    mapped.ip_version = 6;
    const uint8_t v6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1};
    std::memcpy(mapped.src_ip6, v6, 16);
    mapped.dst_ip6[0] = 0x20, mapped.dst_ip6[1] = 0x01, mapped.dst_ip6[15] = 2;
    std::memset(mapped.hostname, 'h', sizeof mapped.hostname); /* no terminator */
    nv_flowlog_names n = sample_flowlog_names();
    std::snprintf(n.app, sizeof n.app, "a\"b\\c\x01");
    ASSERT_EQ(write(mapped, n), 0) << error.message;
    EXPECT_EQ(q("SELECT length(hostname) FROM flows WHERE flow_id = 2"), "256;") << "read up to the field's size";
    EXPECT_EQ(q("SELECT json_extract(query_state, '$.client_ip'), json_extract(query_state, '$.server_ip'), "
                "json_extract(query_state, '$.app') FROM samples WHERE log_ts_ms = 2000"),
              std::string("192.0.2.1|2001::2|a\"b\\c\x01;"));
}

TEST_F(SqliteNormalizedWriter, PublishedTextFromTrafficIsRepairedNotRefused) {
    nv_test::RecordBuilder b;
    b.r = flow_record(NV_FLOWLOG_NEW, 1, 2000, 2000);
    b.text("flow.inspection.agent", "curl\xff/8").text("flow.inspection.blob", "\xff\x01", -1, NV_FLOWLOG_FIELD_BYTES);
    ASSERT_EQ(write(b.r), 0) << error.message;
    EXPECT_EQ(q("SELECT json_extract(named_fields, '$[0].string_value'), json_extract(named_fields, '$[0].length'), "
                "json_extract(named_fields, '$[1].bytes_value'), json_extract(inspection, '$.agent') FROM flows"),
              "curl\xEF\xBF\xBD/8|9|ff01|curl\xEF\xBF\xBD/8;");
}

TEST_F(SqliteNormalizedWriter, RetentionRemovesOldSamplesThenTheFlowsLeftWithout) {
    ASSERT_EQ(nv_sqlite_normalized_prepare_retention(writer), 0);
    ASSERT_EQ(write(flow_record(NV_FLOWLOG_UPDATE, 1, 2000, 2000), names_with(0, {1})), 0);
    ASSERT_EQ(write(flow_record(NV_FLOWLOG_END, 1, 3000, 3000), names_with(2, {1})), 0);
    ASSERT_EQ(write(flow_record(NV_FLOWLOG_NEW, 2, 9000, 9000)), 0);
    uint64_t samples = 0, flows = 0;
    bool more = false;
    for (int batch = 0; batch < 3; ++batch)
        ASSERT_EQ(nv_sqlite_normalized_purge_batch(writer, 5000, false, 10, &samples, &flows, &more), 0);
    EXPECT_EQ(q("SELECT group_concat(flow_id) FROM flows"), "2;");
    EXPECT_EQ(q("SELECT (SELECT count(*) FROM flow_classifiers), (SELECT count(*) FROM flow_scores), (SELECT "
                "count(*) FROM samples)"),
              "0|0|1;");
    /* A size batch cuts at the N-th oldest time of samples and flows together. */
    ASSERT_EQ(nv_sqlite_normalized_purge_batch(writer, 0, true, 1, &samples, &flows, &more), 0);
    EXPECT_EQ(samples, 1u);
    EXPECT_EQ(flows, 1u);
    EXPECT_EQ(q("SELECT count(*) FROM flows"), "0;");
}

/* The schema as the back end creates, validates and upgrades it in a file. */
class SqliteNormalizedSchema : public testing::Test {
protected:
    std::string path() const { return dir / "h.db"; }
    nvtest::temp_dir dir;
};

TEST_F(SqliteNormalizedSchema, NewDatabaseGetsTheScriptAndVersionFourAsTheShellSees) {
    NV_NEED_ORACLE(nvtest::have_program("sqlite3"), "sqlite3 shell");
    sqltest::backend b(normalized_config(path()));
    ASSERT_TRUE(b);
    ASSERT_EQ(b.write(flow_record(NV_FLOWLOG_NEW, 1, 2000, 2000), sample_flowlog_names()), 0);
    ASSERT_EQ(b.flush(), 0);
    ASSERT_EQ(b.write(flow_record(NV_FLOWLOG_END, 1, 3000, 3000), sample_flowlog_names()), 0) << "uncommitted";
    const std::string shell = "sqlite3 -readonly -separator ' ' '" + path() + "' ";
    EXPECT_EQ(sqltest::run(shell + "'PRAGMA user_version' 2>&1"), "4\n");
    EXPECT_EQ(sqltest::run(shell + "'SELECT type, interval_end_ts_ms, hostname FROM flow_log_raw' 2>&1"),
              "1 2000 example.org\n");
    std::ifstream golden(NV_TEST_SOURCE_DIR "/golden/sqlite_normalized.schema");
    std::stringstream want;
    want << golden.rdbuf();
    EXPECT_EQ(sqltest::run(shell + "'.schema' 2>&1"), want.str());
}

TEST_F(SqliteNormalizedSchema, RefusesWhatItCannotTrustAndChangesNothing) {
    const std::string changed = [] {
        std::string s = sqlite_normalized_script();
        s.replace(s.find("    hostname TEXT NOT NULL DEFAULT ''"), 37, "    hostname TEXT NOT NULL DEFAULT 'x'");
        return s;
    }();
    const struct {
        const char *what;
        std::string setup;
        const char *log;
    } cases[] = {
        {"user_version 5", "PRAGMA user_version=5; CREATE TABLE keep (x);", "user_version 5 is newer than 4"},
        {"one changed column", changed, "normalized object 'flows' differs from generated schema"},
        {"trigger on an older layout",
         sqlite_normalized_legacy_script({true, true, true, true}) +
             "CREATE TRIGGER t AFTER INSERT ON samples BEGIN SELECT 1; END;",
         "older layout has triggers or outside foreign keys"},
    };
    for (const auto &c : cases) {
        std::remove(path().c_str());
        sqltest::exec(path(), c.setup);
        const std::string before = sqltest::cell(path(), "SELECT group_concat(name || sql) FROM sqlite_master");
        testing::internal::CaptureStderr();
        sqltest::backend b(normalized_config(path()));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(b) << c.what;
        EXPECT_NE(log.find(c.log), std::string::npos) << c.what << ": " << log;
        EXPECT_EQ(sqltest::cell(path(), "SELECT group_concat(name || sql) FROM sqlite_master"), before) << c.what;
    }

    const std::string text(4096, 'n');
    std::ofstream(path(), std::ios::binary | std::ios::trunc) << text;
    testing::internal::CaptureStderr();
    sqltest::backend b(normalized_config(path()));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(b);
    EXPECT_NE(log.find("file is not a database"), std::string::npos) << log;
    EXPECT_EQ(read_file(path()), text) << "the file is left as it was";
}

TEST_F(SqliteNormalizedSchema, OlderLayoutsAreUpgradedWithRowsAndOwnIndexesKept) {
    const struct {
        const char *what;
        sqlite_legacy_layout layout;
    } cases[] = {
        {"without app_vendor", {true, true, true, true}},
        {"oldest", {false, false, false, false}},
    };
    for (const auto &c : cases) {
        std::remove(path().c_str());
        std::string fill = sqlite_normalized_legacy_script(c.layout);
        ASSERT_FALSE(fill.empty()) << c.what;
        fill += "INSERT INTO flows (flow_id, flow_start_ts_ms, flow_last_ts_ms, app, hostname) VALUES (7, 100, 200, "
                "'old', 'h.example');"
                "INSERT INTO samples (flow_key, log_ts_ms, type, interval_bytes_in) VALUES (1, 200, 3, 42);"
                "CREATE INDEX mine ON flows(hostname);";
        if (c.layout.has_flow_classifiers)
            fill += "INSERT INTO flow_classifiers VALUES (1, '0123456789abcdef', 0, 3);"
                    "INSERT INTO classifier_dictionary VALUES ('0123456789abcdef', 0, 3, 'risk', 'low');";
        sqltest::exec(path(), fill);

        sqltest::backend b(normalized_config(path()));
        ASSERT_TRUE(b) << c.what;
        EXPECT_EQ(sqltest::cell(path(), "PRAGMA user_version"), "4");
        EXPECT_EQ(sqltest::rows(path(), "SELECT flow_key, flow_id, app, hostname, app_vendor, geo FROM flows"),
                  (std::vector<std::vector<std::string>>{{"1", "7", "old", "h.example", "", "{}"}}))
            << c.what;
        EXPECT_EQ(sqltest::cell(path(), "SELECT interval_bytes_in || '/' || ifnull(query_state, 'NULL') FROM samples"),
                  "42/NULL")
            << c.what;
        EXPECT_EQ(sqltest::cell(path(), "SELECT sql FROM sqlite_master WHERE name = 'mine'"),
                  "CREATE INDEX mine ON flows(hostname)")
            << c.what;
        EXPECT_EQ(sqltest::cell(path(), "SELECT count(*) FROM sqlite_master WHERE name LIKE 'nv_schema_legacy_%'"),
                  "0");
        EXPECT_EQ(sqltest::cell(path(), "SELECT count(*) FROM flow_classifiers"),
                  c.layout.has_flow_classifiers ? "1" : "0")
            << c.what;
        ASSERT_EQ(b.write(flow_record(NV_FLOWLOG_END, 8, 3000, 3000), names_with(1, {0})), 0) << b.last_error();
        ASSERT_EQ(b.flush(), 0);
        b.close();
        sqltest::backend again(normalized_config(path()));
        EXPECT_TRUE(again) << c.what << ": the upgraded database validates, extra index and all";
    }
}

/* The back end's own transaction handling around the writer. */
class SqliteNormalizedBackend : public testing::Test {
protected:
    std::string path() const { return dir / "h.db"; }
    nv_test::TestCatalogue catalogue{kGeoFields};
    nvtest::temp_dir dir;
};

TEST_F(SqliteNormalizedBackend, ARefusedRecordTakesNothingElseWithIt) {
    sqltest::backend b(normalized_config(path(), R"(, "source_id": "edge-1", "subscriber_id": "02:00:00:00:00:0A")"));
    ASSERT_TRUE(b);
    for (uint64_t t : {2000, 3000, 4000})
        ASSERT_EQ(b.write(flow_record(NV_FLOWLOG_UPDATE, 1, t, t), sample_flowlog_names()), 0);
    EXPECT_EQ(b.write(flow_record(NV_FLOWLOG_UPDATE, 1, 3000, 9000), sample_flowlog_names()), NV_BACKEND_EWRITE)
        << "sample-key collision";
    EXPECT_EQ(b.last_error().rfind("1555 UNIQUE constraint failed", 0), 0u) << b.last_error();
    EXPECT_EQ(b.write(geo_record(2, "de"), sample_flowlog_names()), NV_BACKEND_EWRITE);
    EXPECT_EQ(b.last_error(), "1 invalid record value");
    for (uint64_t t : {5000, 6000})
        ASSERT_EQ(b.write(flow_record(NV_FLOWLOG_UPDATE, 1, t, t), sample_flowlog_names()), 0);
    ASSERT_EQ(b.flush(), 0);
    EXPECT_EQ(sqltest::cell(path(), "SELECT group_concat(log_ts_ms) FROM samples"), "2000,3000,4000,5000,6000");
    EXPECT_EQ(sqltest::cell(path(), "SELECT flow_last_ts_ms || ' ' || source_id || ' ' || hex(subscriber_id) FROM "
                                    "flows"),
              "6000 edge-1 02000000000A");
    const nv_backend_stats s = b.stats();
    EXPECT_EQ(s.records_written, 5u);
    EXPECT_EQ(s.write_failures, 2u);
}

TEST_F(SqliteNormalizedBackend, DictionaryRowsUndoneWithARefusedRecordAreWrittenAgain) {
    sqltest::backend b(normalized_config(path()));
    ASSERT_TRUE(b);
    nv_flowlog_names refused = names_with(1, {0}, kOtherRevision);
    refused.scores[0].rating = 11; /* refused after its classifier dictionary row was written */
    EXPECT_EQ(b.write(flow_record(NV_FLOWLOG_END, 1, 2000, 2000), refused), NV_BACKEND_EWRITE);
    ASSERT_EQ(b.write(flow_record(NV_FLOWLOG_END, 2, 2000, 2000), names_with(1, {}, kOtherRevision)), 0);
    ASSERT_EQ(b.flush(), 0);
    EXPECT_EQ(sqltest::cell(path(), "SELECT group_concat(revision || ':' || slot_id || ':' || value_id) FROM "
                                    "classifier_dictionary"),
              "fedcba9876543210:0:10");
    EXPECT_EQ(sqltest::cell(path(), "SELECT count(*) FROM flows"), "1");
}

TEST_F(SqliteNormalizedBackend, AgeRetentionPurgesByRecordTime) {
    const uint64_t now = uint64_t(time(nullptr)) * 1000u;
    {
        sqltest::backend fill(normalized_config(path()));
        ASSERT_TRUE(fill);
        ASSERT_EQ(fill.write(flow_record(NV_FLOWLOG_END, 1, now - 7200000, now - 7200000), names_with(1, {0})), 0);
        ASSERT_EQ(fill.write(flow_record(NV_FLOWLOG_NEW, 2, now - 1000, now - 1000), sample_flowlog_names()), 0);
    }
    sqltest::backend b(normalized_config(path(), R"(, "retention": {"enabled": true, "max_age_sec": 3600}})"));
    ASSERT_TRUE(b);
    ASSERT_EQ(b.flush(), 0);
    EXPECT_EQ(sqltest::cell(path(), "SELECT group_concat(flow_id) FROM flows"), "2");
    EXPECT_EQ(sqltest::cell(path(), "SELECT count(*) FROM flow_classifiers"), "0");
}

TEST_F(SqliteNormalizedBackend, SamplesAndLifetimesAgreeWithTheJsonLinesInPython) {
    NV_NEED_ORACLE(nvtest::have_program("python3"), "python3");
    sqltest::backend b(normalized_config(path()));
    ASSERT_TRUE(b);
    std::ofstream json(dir / "h.jsonl");
    std::vector<std::pair<nv_flowlog_record, nv_flowlog_names>> records = {
        {geo_record(1), sample_flowlog_names()},
        {flow_record(NV_FLOWLOG_UPDATE, 1, 6000, 6000), names_with(0, {0, 3})},
        {flow_record(NV_FLOWLOG_END, 1, 7000, 7000), names_with(2, {1})},
        {flow_record(NV_FLOWLOG_NEW, 2, 7000, 7000), sample_flowlog_names()},
    };
    records[2].first.end_reason = NV_FLOWLOG_END_TIMEOUT;
    records[2].first.interval_bytes_in = 999, records[2].first.interval_duration_ms = 1000;
    records[2].first.interval_bps_in = records[2].first.interval_bps_total = 7992;
    records[2].first.interval_bytes_total = 999;
    std::snprintf(records[3].first.hostname, sizeof records[3].first.hostname, "x\xff");
    for (const auto &[r, n] : records) {
        ASSERT_EQ(b.write(r, n), 0) << b.last_error();
        char buf[16384];
        ASSERT_GT(nv_backend_format_json(&r, &n, buf, sizeof buf), 0);
        json << buf;
    }
    json.close();
    ASSERT_EQ(b.flush(), 0);
    EXPECT_EQ(sqltest::run("/usr/bin/python3 " NV_TEST_SOURCE_DIR "/sqlite_rows_check.py normalized '" + path() +
                           "' '" + (dir / "h.jsonl") + "' 2>&1"),
              "ok 4\n");
}

} /* namespace */
