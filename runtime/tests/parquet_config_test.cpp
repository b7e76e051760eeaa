/* Settings of the parquet back end: defaults, every message in its order, and which back end
 * a whole configuration document selects. */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <memory>
#include <string>

#include "nv/nv_flowlog_backend.h"
#include "nv/nv_parquet_config.h"

namespace {

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

Json parse_json(const std::string &text) {
    Json j(cJSON_Parse(text.c_str()), cJSON_Delete);
    EXPECT_NE(j, nullptr) << text;
    return j;
}

/* "" when it parses, else the message. */
std::string message_of(const std::string &text, nv_parquet_backend_config *out = nullptr) {
    Json j = parse_json(text);
    nv_parquet_backend_config s;
    char msg[NV_BACKEND_ERRBUF_BYTES] = "untouched";
    int rc = nv_parquet_config_parse(j.get(), out != nullptr ? out : &s, msg, sizeof msg);
    if (rc == 0) return "";
    EXPECT_EQ(rc, NV_BACKEND_ECONFIG);
    return msg;
}

TEST(ParquetConfig, Defaults) {
    nv_parquet_backend_config s;
    ASSERT_EQ(message_of(R"({"type":"parquet","path":"/x"})", &s), "");
    EXPECT_STREQ(s.path, "/x");
    EXPECT_STREQ(s.source_id, "local");
    EXPECT_EQ(s.row_group_records, 10000u);
    EXPECT_EQ(s.flush_interval_sec, 300u);
    EXPECT_TRUE(s.zstd);
    EXPECT_EQ(s.zstd_level, 3u);
    EXPECT_TRUE(s.retention_enabled);
    EXPECT_EQ(s.max_age_ms, 2592000000u);
    EXPECT_EQ(s.max_size_bytes, 4294967296u);
    EXPECT_EQ(s.maintenance_interval_sec, 900u);
    EXPECT_FALSE(s.require_shipped_marker);
}

TEST(ParquetConfig, EveryKeySet) {
    nv_parquet_backend_config s;
    ASSERT_EQ(message_of(R"({"enabled":true,"type":"parquet","path":"/var/lib/nv","source_id":"edge-1",
        "row_group_records":100000,"flush_interval_sec":1,"compression":"zstd","compression_level":19,
        "retention":{"enabled":false,"max_age_sec":4294967295,"max_size_mb":4294967295,
                     "maintenance_interval_sec":86400,"require_shipped_marker":true}})",
                         &s),
              "");
    EXPECT_STREQ(s.source_id, "edge-1");
    EXPECT_EQ(s.row_group_records, 100000u);
    EXPECT_EQ(s.flush_interval_sec, 1u);
    EXPECT_EQ(s.zstd_level, 19u);
    EXPECT_FALSE(s.retention_enabled);
    EXPECT_EQ(s.max_age_ms, 4294967295000u);
    EXPECT_EQ(s.max_size_bytes, 4294967295ull * 1048576);
    EXPECT_EQ(s.maintenance_interval_sec, 86400u);
    EXPECT_TRUE(s.require_shipped_marker);

    ASSERT_EQ(message_of(R"({"path":"/x","compression":"none"})", &s), "");
    EXPECT_FALSE(s.zstd);
    ASSERT_EQ(message_of(R"({"path":"/x","retention":{"max_age_sec":0,"max_size_mb":0}})", &s), "");
    EXPECT_EQ(s.max_age_ms, 0u);
    EXPECT_EQ(s.max_size_bytes, 0u);
    EXPECT_TRUE(s.retention_enabled);
}

TEST(ParquetConfig, Messages) {
    const std::string long_path(256, 'p');
    struct Case {
        std::string json, message;
    } cases[] = {
        {R"([])", "config: must be an object"},
        {R"({"bogus":1})", "bogus: unknown key"}, /* before the missing path */
        {R"({"path":"/x","Path":"/y"})", "Path: unknown key"},
        {R"({})", "path: required string of 1..255 bytes"},
        {R"({"path":""})", "path: required string of 1..255 bytes"},
        {R"({"path":7})", "path: required string of 1..255 bytes"},
        {R"({"path":")" + long_path + R"("})", "path: required string of 1..255 bytes"},
        {R"({"path":"/x","source_id":".."})", "source_id: must be 1..63 bytes of [A-Za-z0-9._-], not . or .."},
        {R"({"path":"/x","source_id":1})", "source_id: must be 1..63 bytes of [A-Za-z0-9._-], not . or .."},
        {R"({"path":"/x","row_group_records":0})", "row_group_records: must be an integer 1..100000"},
        {R"({"path":"/x","row_group_records":2.5})", "row_group_records: must be an integer 1..100000"},
        {R"({"path":"/x","row_group_records":100001})", "row_group_records: must be an integer 1..100000"},
        {R"({"path":"/x","row_group_records":"10"})", "row_group_records: must be an integer 1..100000"},
        {R"({"path":"/x","row_group_records":null})", "row_group_records: must be an integer 1..100000"},
        {R"({"path":"/x","flush_interval_sec":86401})", "flush_interval_sec: must be an integer 1..86400"},
        {R"({"path":"/x","compression":"gzip"})", R"(compression: must be "zstd" or "none")"},
        {R"({"path":"/x","compression":"ZSTD"})", R"(compression: must be "zstd" or "none")"},
        {R"({"path":"/x","compression_level":20})", "compression_level: must be an integer 1..19"},
        {R"({"path":"/x","compression":"none","compression_level":3})",
         R"(compression_level: needs "compression": "zstd")"},
        {R"({"path":"/x","retention":true})", "retention: must be an object"},
        {R"({"path":"/x","retention":{"keep":1}})", "retention.keep: unknown key"},
        {R"({"path":"/x","retention":{"enabled":1}})", "retention.enabled: must be boolean"},
        {R"({"path":"/x","retention":{"max_age_sec":-1}})", "retention.max_age_sec: must be a uint32"},
        {R"({"path":"/x","retention":{"max_size_mb":4294967296}})", "retention.max_size_mb: must be a uint32"},
        {R"({"path":"/x","retention":{"maintenance_interval_sec":0}})",
         "retention.maintenance_interval_sec: must be an integer 1..86400"},
        {R"({"path":"/x","retention":{"require_shipped_marker":"yes"}})",
         "retention.require_shipped_marker: must be boolean"},
        /* Stops at the first problem in key order, not document order. */
        {R"({"compression":"lz4","row_group_records":0,"path":"/x"})",
         "row_group_records: must be an integer 1..100000"},
    };
    for (const Case &c : cases) EXPECT_EQ(message_of(c.json), c.message) << c.json;

    /* No message buffer is fine; a short one is cut, never overrun. */
    Json j = parse_json(R"({"bogus":1})");
    nv_parquet_backend_config s;
    EXPECT_EQ(nv_parquet_config_parse(j.get(), &s, nullptr, 0), NV_BACKEND_ECONFIG);
    char small[6];
    EXPECT_EQ(nv_parquet_config_parse(j.get(), &s, small, sizeof small), NV_BACKEND_ECONFIG);
    EXPECT_STREQ(small, "bogus");
    EXPECT_EQ(nv_parquet_config_parse(nullptr, &s, nullptr, 0), NV_BACKEND_ECONFIG);
}

TEST(ParquetConfig, SelectFromDocument) {
    struct Case {
        const char *doc;
        const char *path; /* null: nothing selected */
    } cases[] = {
        {R"({"flow_logger":{"backends":{"p":{"type":"parquet","path":"/a"}}}})", nullptr},
        {R"({"flow_logger":{"enabled":false,"backends":{"p":{"enabled":true,"type":"parquet","path":"/a"}}}})",
         nullptr},
        {R"({"flow_logger":{"backends":{"p":{"enabled":1,"type":"parquet","path":"/a"}}}})", nullptr},
        {R"({"flow_logger":{"backends":{"p":{"enabled":true,"type":"Parquet","path":"/a"}}}})", nullptr},
        {R"({"flow_logger":{"backends":[{"enabled":true,"type":"parquet","path":"/a"}]}})", nullptr},
        {R"({"flow_logger":{"backends":{
            "j":{"enabled":true,"type":"json","path":"/j"},
            "bad":{"enabled":true,"type":"parquet","path":"/bad","row_group_records":0},
            "off":{"enabled":false,"type":"parquet","path":"/off"},
            "first":{"enabled":true,"type":"parquet","path":"/first"},
            "second":{"enabled":true,"type":"parquet","path":"/second"}}}})",
         "/first"},
        /* The outer keys are found in any letter case; a back end's own keys are not. */
        {R"({"Flow_Logger":{"ENABLED":true,"Backends":{"p":{"enabled":true,"type":"parquet","path":"/a"}}}})", "/a"},
        {R"({"flow_logger":{"backends":{"p":{"enabled":true,"TYPE":"parquet","path":"/a"}}}})", nullptr},
    };
    for (const Case &c : cases) {
        Json doc = parse_json(c.doc);
        nv_parquet_backend_config s;
        const cJSON *chosen = nv_parquet_config_select(doc.get(), &s);
        if (c.path == nullptr) {
            EXPECT_EQ(chosen, nullptr) << c.doc;
            EXPECT_EQ(nv_parquet_config_find(doc.get(), &s), 0) << c.doc;
        } else {
            ASSERT_NE(chosen, nullptr) << c.doc;
            EXPECT_STREQ(cJSON_GetObjectItem(chosen, "path")->valuestring, c.path);
            EXPECT_STREQ(s.path, c.path);
            EXPECT_EQ(nv_parquet_config_find(doc.get(), &s), 1);
        }
    }
}

} /* namespace */
