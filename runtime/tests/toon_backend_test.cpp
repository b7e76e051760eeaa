/* The "toon" back end: quoting, golden lines in both layouts, and file handling. */
#include <gtest/gtest.h>

#include <cJSON.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "config_test_support.h"
#include "flowlog/backends/toon_text.h"
#include "flowlog_render_support.h"
#include "flowlog_sample_record.h"
#include "nv/nv_flowlog_backend.h"

namespace {

std::string read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string toon(const std::string &text, bool force = false) {
    std::string out;
    toon_append_string(out, text.c_str(), text.size() + 1, force);
    return out;
}

TEST(ToonText, QuotesOnlyWhatAReaderCouldMistake) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"0000abcd", "0000abcd"},
        {"00001234", "\"00001234\""},
        {"1.5e-3", "\"1.5e-3\""},
        {"+7", "\"+7\""},
        {"1.", "1."},
        {"1e", "1e"},
        {"10.0.0.1", "10.0.0.1"},
        {"2001:db8::1", "\"2001:db8::1\""},
        {"-app", "\"-app\""},
        {"my-app", "my-app"},
        {"#tag", "\"#tag\""},
        {"true", "\"true\""},
        {"null", "\"null\""},
        {"True", "True"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a{b}", "\"a{b}\""},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"nb\xc2\xa0sp", "\"nb\xc2\xa0sp\""},
        {"ideo\xe3\x80\x80sp", "\"ideo\xe3\x80\x80sp\""},
        {"tab\there\nq\"b\\\x01", "\"tab\\there\\nq\\\"b\\\\\\u0001\""},
        {"bad\xff", "bad\xEF\xBF\xBD"},
    };
    for (const Case &c : cases) EXPECT_EQ(toon(c.in), c.out) << c.in;
    EXPECT_EQ(toon("plain", true), "\"plain\"");
}

class ToonBackend : public ::testing::Test {
protected:
    nv_test::PrivateDir dir;
    std::string path = dir / "flows.toon";

    void SetUp() override { nv_backend_register_builtins(); }

    nv_flowlog_backend *create(const std::string &extra = "") {
        std::string text = R"({"enabled": true, "type": "toon", "path": ")" + path + "\"" + extra + "}";
        cJSON *config = cJSON_Parse(text.c_str());
        nv_flowlog_backend *backend = nv_backend_create(config);
        cJSON_Delete(config);
        return backend;
    }
};

/* An END record with a v6 pair, names, a classifier, a score and an inspection field. */
struct golden_input {
    nv_test::TestCatalogue catalogue{{{"flow.inspection.tls.sni", NV_FLOWLOG_FIELD_STRING, "tls.sni"}}};
    nv_flowlog_record r{};
    nv_flowlog_names n = sample_flowlog_names();

    golden_input() {
        r = nv_test::RecordBuilder{sample_flowlog_record(NV_FLOWLOG_END, 0x1234)}
                .text("flow.inspection.tls.sni", "a.b")
                .r;
        r.end_reason = NV_FLOWLOG_END_TCP_FIN;
        r.ip_version = 6;
        r.src_ip6[0] = 0x20, r.src_ip6[1] = 0x01, r.src_ip6[15] = 1;
        r.dst_ip6[0] = 0x20, r.dst_ip6[1] = 0x01, r.dst_ip6[15] = 2;
        r.hostname[0] = '\0';
        std::snprintf(r.device_detected, sizeof r.device_detected, "Phone X");
        std::snprintf(n.app, sizeof n.app, "-web");
        n.classifier_count = 1;
        n.classifiers[0] = {2, 0, "tier", "gold"};
        std::snprintf(n.classifier_revision, sizeof n.classifier_revision, "r1");
        n.score_count = 1;
        n.scores[0] = {0, 3, 1, "risk", "low"};
    }
};

const char kGoldenCompact[] =
    "flow:{flow_id:\"00001234\",timestamp:\"2026-01-02T03:04:05.678Z\",type:END,end_reason:tcp_fin,ip_version:6,"
    "src_ip:\"2001::1\",dst_ip:\"2001::2\",src_port:51000,dst_port:443,proto:TCP,base_app:unknown,app:\"-web\","
    "app_category:\"\",matched_signature:\"\",action:0,classifiers:\"tier=gold\",classifier_revision:\"r1\","
    "flow_start_ts:0,flow_last_ts:0,log_ts:1767323045678,aggregate_duration_ms:0,aggregate_bytes_in:0,"
    "aggregate_bytes_out:0,aggregate_bytes_total:1500,aggregate_pkts_in:0,aggregate_pkts_out:0,aggregate_pkts_total:0,"
    "interval_start_ts:0,interval_end_ts:0,interval_duration_ms:0,interval_bytes_in:0,interval_bytes_out:0,"
    "interval_bytes_total:0,interval_pkts_in:0,interval_pkts_out:0,interval_pkts_total:0,interval_bps_in:0,"
    "interval_bps_out:0,interval_bps_total:0,hostname:\"\",inspection:{\"tls\":{\"sni\":\"a.b\"}},behavior:{},"
    "analysis:{},heuristics:{},geo:{},subscriber_id:\"00:00:00:00:00:00\",subscriber_name:\"\","
    "device:{detected:\"Phone X\"},app_vendor:\"\",scores:\"risk=3:low\"}\n";

TEST_F(ToonBackend, CompactGoldenLine) {
    golden_input in;
    nv_flowlog_backend *backend = create(R"(, "flush_interval": 1)");
    ASSERT_NE(backend, nullptr);
    ASSERT_EQ(nv_backend_write(backend, &in.r, &in.n), 0);
    nv_backend_destroy(backend);
    EXPECT_EQ(read_all(path), kGoldenCompact);
}

TEST_F(ToonBackend, ExpandedLayoutOneKeyPerLineWithoutInspection) {
    golden_input in;
    nv_flowlog_backend *backend = create(R"(, "compact": false, "include_inspection": false)");
    ASSERT_NE(backend, nullptr);
    ASSERT_EQ(nv_backend_write(backend, &in.r, &in.n), 0);
    ASSERT_EQ(nv_backend_flush(backend), 0);
    nv_backend_destroy(backend);
    const std::string text = read_all(path);
    EXPECT_EQ(text.rfind("flow:\n  flow_id: \"00001234\"\n  timestamp: \"2026-01-02T03:04:05.678Z\"\n  type: END\n", 0),
              0u)
        << text;
    EXPECT_NE(text.find("\n  hostname: \"\"\n  behavior: {}\n"), std::string::npos) << "no inspection key";
    EXPECT_NE(text.find("\n  geo: {}\n  subscriber_id: \"00:00:00:00:00:00\"\n"), std::string::npos) << "no process";
    EXPECT_NE(text.find("\n  device:\n    detected: \"Phone X\"\n  app_vendor: \"\"\n  scores: \"risk=3:low\"\n---\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("inspection"), std::string::npos);
}

TEST_F(ToonBackend, SettingsAreCheckedAndRotateCountIsCapped) {
    const nv_backend_type *type = nv_backend_find("toon");
    ASSERT_NE(type, nullptr);
    struct Case {
        const char *config;
        const char *message;
    } cases[] = {
        {R"({"path": "f", "compact": "yes"})", "compact: must be boolean"},
        {R"({"path": "f", "include_inspection": 0})", "include_inspection: must be boolean"},
        {R"({"path": "f", "rotate_count": 500})", nullptr},
    };
    for (const Case &c : cases) {
        cJSON *config = cJSON_Parse(c.config);
        char err[NV_BACKEND_ERRBUF_BYTES] = "";
        EXPECT_EQ(type->validate(config, err, sizeof err), c.message == nullptr ? 0 : -4) << c.config;
        if (c.message != nullptr) {
            EXPECT_STREQ(err, c.message);
        }
        cJSON_Delete(config);
    }
    /* rotate_count 500 keeps archives 0 to 99: seed .0 to .99 and rotate once more. */
    for (int n = 0; n <= 99; n++) nv_test::write_file(path + "." + std::to_string(n), std::to_string(n));
    nv_test::write_file(path, std::string(1 << 20, 'x'));
    nv_flowlog_backend *backend = create(R"(, "rotate_size_mb": 1, "rotate_count": 500)");
    ASSERT_NE(backend, nullptr);
    golden_input in;
    ASSERT_EQ(nv_backend_write(backend, &in.r, &in.n), 0);
    nv_backend_destroy(backend);
    struct stat st;
    EXPECT_NE(::stat((path + ".100").c_str(), &st), 0);
    EXPECT_EQ(read_all(path + ".99"), "98");
    EXPECT_EQ(read_all(path + ".0").size(), size_t{1} << 20);
    EXPECT_EQ(read_all(path), kGoldenCompact);
}

/* A failed flush loses the records the C library held in its buffer: they are failures, never
 * counted as written. */
TEST_F(ToonBackend, RecordsLostToAFailedFlushAreCountedAsFailures) {
    path = "/dev/full";
    nv_flowlog_backend *backend = create();
    ASSERT_NE(backend, nullptr);
    const nv_flowlog_record r = sample_flowlog_record(NV_FLOWLOG_NEW, 1);
    const nv_flowlog_names names = sample_flowlog_names();
    ASSERT_EQ(nv_backend_write(backend, &r, &names), 0);
    ASSERT_EQ(nv_backend_write(backend, &r, &names), 0);
    EXPECT_NE(nv_backend_flush(backend), 0);
    nv_backend_stats stats{};
    nv_backend_get_stats(backend, &stats);
    EXPECT_EQ(stats.records_written, 0u);
    EXPECT_EQ(stats.write_failures, 2u);
    EXPECT_EQ(stats.flush_failures, 1u);
    nv_backend_destroy(backend);
}

} /* namespace */
