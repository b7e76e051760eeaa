/* Settings of the sqlite back end: each bad value is refused with its key and problem, and init
 * is lenient exactly where validation alone is strict. */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>

#include "flowlog/backends/sqlite_config.h"
#include "nv/nv_flowlog_backend.h"

namespace {

std::string validate(const std::string &json, bool strict = true, sqlite_config *out = nullptr) {
    cJSON *doc = cJSON_Parse(json.c_str());
    EXPECT_NE(doc, nullptr) << json;
    sqlite_config parsed;
    char message[192] = "";
    const int rc = sqlite_parse_config(doc, strict, out != nullptr ? out : &parsed, message, sizeof message);
    cJSON_Delete(doc);
    return rc == 0 ? "ok" : std::to_string(rc) + " " + message;
}

TEST(SqliteConfig, RefusesBadSettingsWithKeyAndProblem) {
    const std::string norm = R"("layout": "normalized", "path": "h.db", )";
    const struct {
        std::string json, want;
    } cases[] = {
        {R"([1])", "-4 config: must be an object"},
        {R"({"layout": "Flat", "path": "h.db"})", "-4 layout: must be 'flat' or 'normalized'"},
        {"{" + norm + R"("subscriber_id": "01:00:5e:00:00:01", "source_id": "edge"})",
         "-4 subscriber_id: must be a nonzero unicast address"},
        {"{" + norm + R"("subscriber_id": "00:00:00:00:00:00", "source_id": "edge"})",
         "-4 subscriber_id: must be a nonzero unicast address"},
        {"{" + norm + R"("subscriber_id": "00-11-22-33-44-55", "source_id": "edge"})",
         "-4 subscriber_id: must use xx:xx:xx:xx:xx:xx form"},
        {"{" + norm + R"("source_id": "edge"})", "-4 subscriber_id: required string when source_id is set"},
        {"{" + norm + R"("subscriber_id": "02:11:22:33:44:55"})",
         "-4 source_id: required string when subscriber_id is set"},
        {"{" + norm + R"("source_id": "edge box", "subscriber_id": "02:11:22:33:44:55"})",
         "-4 source_id: may contain only letters, digits, '.', '_' or '-'"},
        {"{" + norm + R"("source_id": ")" + std::string(64, 'a') + R"(", "subscriber_id": "02:11:22:33:44:55"})",
         "-4 source_id: must be 1..63 ASCII identifier bytes"},
        {R"({"type": "sqlite"})", "-4 path: required string"},
        {R"({"path": ""})", "-4 path: must be 1..255 bytes"},
        {R"({"path": ")" + std::string(256, 'p') + R"("})", "-4 path: must be 1..255 bytes"},
        {R"({"path": "h.db", "table": "flow-logs"})", "-4 table: must be a SQL identifier"},
        {R"({"path": "h.db", "table": "1flows"})", "-4 table: must be a SQL identifier"},
        {R"({"path": "h.db", "table": ")" + std::string(64, 't') + R"("})", "-4 table: must be under 64 bytes"},
        {R"({"path": "h.db", "table": 7})", "-4 table: must be a string"},
        {R"({"path": "h.db", "rtv_bucket_ms": 0})", "-4 rtv_bucket_ms: must be an integer from 1 to UINT32_MAX"},
        {R"({"path": "h.db", "batch_size": 1.5})", "-4 batch_size: must be an integer from 1 to UINT32_MAX"},
        {R"({"path": "h.db", "busy_timeout_ms": -1})", "-4 busy_timeout_ms: must be an integer from 0 to INT32_MAX"},
        {R"({"path": "h.db", "retention": true})", "-4 retention: must be an object"},
        {R"({"path": "h.db", "retention": {"enabled": 1}})", "-4 retention.enabled: must be boolean"},
        {R"({"path": "h.db", "retention": {"max_age_sec": -1}})", "-4 retention.max_age_sec: must be >= 0"},
        {R"({"path": "h.db", "retention": {"max_age_sec": 18446744073709560}})",
         "-4 retention.max_age_sec: must be >= 0"},
        {R"({"path": "h.db", "retention": {"max_db_size_mb": 17592186044416}})",
         "-4 retention.max_db_size_mb: must be >= 0"},
        {R"({"path": "h.db", "retention": {"delete_batch_rows": 0}})",
         "-4 retention.delete_batch_rows: must be an integer from 1 to UINT32_MAX"},
        {R"({"path": "h.db", "retention": {"checkpoint_after_purge": "yes"}})",
         "-4 retention.checkpoint_after_purge: must be boolean"},
        {R"({"path": "h.db", "retention": {"vacuum_mode": "full"}})",
         "-4 retention.vacuum_mode: must be 'off' or 'incremental'"},
        /* Accepted: either case of hex digits, and the identity keys are the normalised layout's. */
        {"{" + norm + R"("source_id": "edge-1.a_b", "subscriber_id": "02:aB:cD:eF:00:11"})", "ok"},
        {R"({"path": "h.db", "source_id": "edge box"})", "ok"},
    };
    for (const auto &c : cases) EXPECT_EQ(validate(c.json), c.want) << c.json;
}

TEST(SqliteConfig, InitFallsBackWhereOnlyValidationIsStrict) {
    sqlite_config c;
    EXPECT_EQ(validate(R"({"path": "", "table": 7, "batch_size": 1.5, "busy_timeout_ms": -1,
                           "retention": {"enabled": "yes", "maintenance_interval_sec": 2.5}})",
                       false, &c),
              "ok");
    EXPECT_EQ(c.table, "flow_logs");
    EXPECT_EQ(c.batch_size, 100u);
    EXPECT_EQ(c.busy_timeout_ms, 5000);
    EXPECT_FALSE(c.retention.enabled);
    EXPECT_EQ(c.retention.maintenance_interval_sec, 2u);
    /* Not strict-only: these are refused by init too. */
    EXPECT_EQ(validate(R"({"path": "h.db", "table": "a-b"})", false), "-4 table: must be a SQL identifier");
    EXPECT_EQ(validate(R"({"layout": "Flat", "path": "h.db"})", false), "-4 layout: must be 'flat' or 'normalized'");
}

TEST(SqliteConfig, RetentionLimitsSaturateInsteadOfWrapping) {
    sqlite_config c;
    ASSERT_EQ(validate(R"({"path": "h.db", "retention": {"enabled": true, "max_age_sec": 18446744073709552,
                                                          "max_db_size_mb": 17592186044415}})",
                       true, &c),
              "ok");
    EXPECT_EQ(c.retention.max_age_ms, UINT64_MAX) << "seconds x 1000 is past 64 bits";
    EXPECT_EQ(c.retention.max_db_size_bytes, 17592186044415ull << 20);
    ASSERT_EQ(validate(R"({"path": "h.db", "retention": {"max_age_sec": 1e30, "max_db_size_mb": 1e30}})", false, &c),
              "ok");
    EXPECT_EQ(c.retention.max_age_ms, UINT64_MAX);
    EXPECT_EQ(c.retention.max_db_size_bytes, UINT64_MAX);
    ASSERT_EQ(validate(R"({"path": "h.db", "retention": {"enabled": true, "max_age_sec": 86400}})", true, &c), "ok");
    EXPECT_EQ(c.retention.max_age_ms, 86400000u);
    EXPECT_TRUE(c.retention.active());
    ASSERT_EQ(validate(R"({"path": "h.db", "retention": {"enabled": true}})", true, &c), "ok");
    EXPECT_FALSE(c.retention.active()) << "no limit: retention never runs";
}

} /* namespace */

namespace {

TEST(SqliteType, RegisteredInTheBuiltInOrderWithEveryOperationButDrain) {
    nv_backend_register_builtins();
    const nv_backend_type *t = nv_backend_find("sqlite");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->description, "SQLite database backend");
    EXPECT_TRUE(t->validate && t->init && t->write && t->destroy && t->flush && t->get_stats && t->reopen &&
                t->last_error);
    EXPECT_EQ(t->drain, nullptr);
    const nv_backend_type *types[NV_BACKEND_MAX_TYPES];
    const size_t n = nv_backend_list(types, NV_BACKEND_MAX_TYPES);
    std::string order;
    for (size_t i = 0; i < n; ++i)
        for (const char *name : {"csv", "json", "toon", "stdout", "nats", "sqlite", "parquet"})
            if (std::string(types[i]->name) == name) order += std::string(order.empty() ? "" : ",") + name;
    EXPECT_NE(order.find("stdout"), std::string::npos);
    EXPECT_LT(order.find("stdout"), order.find("sqlite"));
    EXPECT_LT(order.find("sqlite"), order.find("parquet"));
}

} /* namespace */
