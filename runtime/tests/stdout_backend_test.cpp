/* The "stdout" back end: exact summary and verbose text, colours, and terminal safety. */
#include <gtest/gtest.h>

#include <cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include "config_test_support.h"
#include "flowlog_render_support.h"
#include "flowlog_sample_record.h"
#include "nv/nv_field_catalog.h"
#include "nv/nv_flowlog_backend.h"
#include "nv/nv_flowlog_record.h"

namespace {

nv_flowlog_record sample_record(uint8_t type) { return sample_flowlog_record(type, 0x1); }
nv_flowlog_names sample_names() { return sample_flowlog_names(); }

class StdoutBackend : public ::testing::Test {
protected:
    nv_test::ScopedEnv tz{"TZ", "UTC"};
    nv_flowlog_names names = sample_names();

    void SetUp() override {
        ::tzset();
        nv_backend_register_builtins();
    }
    void TearDown() override { ::tzset(); }

    nv_flowlog_backend *create(const char *config_text) {
        cJSON *config = config_text != nullptr ? cJSON_Parse(config_text) : nullptr;
        nv_flowlog_backend *backend = nv_backend_create_type("stdout", config);
        cJSON_Delete(config);
        return backend;
    }

    std::string print(const char *config_text, const nv_flowlog_record &r) {
        nv_flowlog_backend *backend = create(config_text);
        EXPECT_NE(backend, nullptr);
        if (backend == nullptr) return "";
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(nv_backend_write(backend, &r, &names), 0);
        EXPECT_EQ(nv_backend_flush(backend), 0);
        std::string out = ::testing::internal::GetCapturedStdout();
        nv_backend_destroy(backend);
        return out;
    }
};

TEST_F(StdoutBackend, ValidationAndDefaults) {
    const nv_backend_type *type = nv_backend_find("stdout");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->reopen, nullptr);
    EXPECT_EQ(type->last_error, nullptr);
    struct Case {
        const char *config;
        const char *message;
    } cases[] = {
        {R"({"format": "verbose", "color": false, "enabled": true, "type": "stdout"})", nullptr},
        {"{}", nullptr},
        {"[]", "config: must be an object"},
        {R"({"format": 1})", "format: must be a string"},
        {R"({"color": "yes"})", "color: must be boolean"},
    };
    for (const Case &c : cases) {
        cJSON *config = cJSON_Parse(c.config);
        char err[NV_BACKEND_ERRBUF_BYTES] = "config: invalid";
        int rc = type->validate(config, err, sizeof err);
        if (c.message == nullptr) {
            EXPECT_EQ(rc, 0) << c.config;
        } else {
            EXPECT_EQ(rc, -4) << c.config;
            EXPECT_STREQ(err, c.message) << c.config;
        }
        cJSON_Delete(config);
    }
    char err[NV_BACKEND_ERRBUF_BYTES] = "";
    EXPECT_EQ(type->validate(nullptr, err, sizeof err), 0);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(create("[]"), nullptr);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("stdout backend: config: must be an object"),
              std::string::npos);

    /* No configuration at all: summary lines in colour. */
    std::string out = print(nullptr, sample_record(NV_FLOWLOG_NEW));
    EXPECT_EQ(out.rfind("\x1b[32m[NEW]\x1b[0m 03:04:05.678 00000001 unknown ", 0), 0u) << out;
}

TEST_F(StdoutBackend, SummaryLine) {
    EXPECT_EQ(print(R"({"color": false})", sample_record(NV_FLOWLOG_NEW)),
              "[NEW] 03:04:05.678 00000001 unknown app_category= matched_signature= classifiers= "
              "classifier_revision= 10.0.0.1:51000->93.184.216.34:443 TCP 0B/1500B host=example.org "
              "app_vendor= scores=\n");
    /* Other spellings of "verbose" keep the summary. */
    EXPECT_EQ(print(R"({"color": false, "format": "Verbose"})", sample_record(NV_FLOWLOG_NEW)).rfind("[NEW] ", 0), 0u);

    nv_flowlog_record update = sample_record(NV_FLOWLOG_UPDATE);
    update.interval_bps_total = 12000;
    EXPECT_EQ(print(R"({"color": false})", update).find(" bps="), std::string::npos);
    update.interval_duration_ms = 1000;
    EXPECT_NE(print(R"({"color": false})", update).find(" host=example.org bps=12000 app_vendor="), std::string::npos);

    nv_flowlog_record end = sample_record(NV_FLOWLOG_END);
    end.end_reason = NV_FLOWLOG_END_TCP_RST;
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x01};
    struct Case {
        bool with_mac;
        const char *name;
        const char *expected; /* between "host=example.org" and " app_vendor=" */
    } cases[] = {
        {false, "", " (tcp_rst)"},
        {true, "", " [02:00:00:00:00:01] (tcp_rst)"},
        {true, "alice", " [02:00:00:00:00:01 alice] (tcp_rst)"},
        {false, "bob", " [00:00:00:00:00:00 bob] (tcp_rst)"},
    };
    for (const Case &c : cases) {
        nv_flowlog_record r = end;
        if (c.with_mac) std::memcpy(r.subscriber_mac, mac, 6);
        std::snprintf(r.subscriber_name, sizeof r.subscriber_name, "%s", c.name);
        std::string out = print(R"({"color": false})", r);
        EXPECT_NE(out.find(std::string("host=example.org") + c.expected + " app_vendor="), std::string::npos) << out;
    }

    /* Names resolved for the record appear as pairs. */
    names.classifier_count = 1;
    names.classifiers[0] = {0, 1, "risk", "low"};
    names.score_count = 1;
    names.scores[0] = {0, 3, 2, "trust", "good"};
    std::snprintf(names.app_vendor, sizeof names.app_vendor, "Vendor Inc");
    std::string out = print(R"({"color": false})", end);
    EXPECT_NE(out.find(" classifiers=risk=low "), std::string::npos) << out;
    EXPECT_NE(out.find(" app_vendor=Vendor Inc scores=trust=3:good\n"), std::string::npos) << out;
}

TEST_F(StdoutBackend, ColoursFollowTheRecordType) {
    struct Case {
        uint8_t type;
        std::string start;
    } cases[] = {
        {NV_FLOWLOG_NEW, "\x1b[32m[NEW]\x1b[0m "},
        {NV_FLOWLOG_UPDATE, "\x1b[33m[UPDATE]\x1b[0m "},
        {NV_FLOWLOG_END, "\x1b[31m[END]\x1b[0m "},
        {9, "[???] "},
    };
    for (const Case &c : cases) {
        std::string out = print(R"({"color": true})", sample_record(c.type));
        EXPECT_EQ(out.rfind(c.start, 0), 0u) << out;
        EXPECT_EQ(print(R"({"color": true, "format": "verbose"})", sample_record(c.type)).rfind("\n" + c.start, 0), 0u);
    }
}

TEST_F(StdoutBackend, VerboseBlock) {
    nv_flowlog_record r = sample_record(NV_FLOWLOG_END);
    r.end_reason = NV_FLOWLOG_END_TIMEOUT;
    r.base_app_id = 7;
    r.app_id = 42;
    r.action = 2;
    r.aggregate_bytes_in = 500;
    r.aggregate_bytes_out = 1000;
    r.bytes_blocked = 3;
    r.bytes_shaped = 4;
    r.interval_bytes_in = 10;
    r.interval_bytes_out = 20;
    r.interval_bytes_total = 30;
    r.interval_bps_total = 240;
    r.aggregate_pkts_in = 1;
    r.aggregate_pkts_out = 2;
    r.aggregate_pkts_total = 3;
    r.interval_pkts_total = 3;
    r.flow_start_ts = 100;
    r.flow_last_ts = 200;
    r.interval_start_ts = 150;
    r.interval_end_ts = 1767323045678ull;
    r.interval_duration_ms = 1000;
    r.aggregate_duration_ms = 100;
    const uint8_t mac[6] = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    std::memcpy(r.subscriber_mac, mac, 6);
    std::snprintf(r.subscriber_name, sizeof r.subscriber_name, "alice");
    std::snprintf(r.device_detected, sizeof r.device_detected, "phone");
    std::snprintf(r.matched_signature, sizeof r.matched_signature, "sig-1");
    std::snprintf(names.app, sizeof names.app, "web");
    std::snprintf(names.app_category, sizeof names.app_category, "Web/Browsing");
    EXPECT_EQ(print(R"({"format": "verbose", "color": false})", r),
              "\n[END] 03:04:05.678 flow_id=00000001\n"
              "  5-tuple: 10.0.0.1:51000 -> 93.184.216.34:443 proto=TCP (ipv4)\n"
              "  base_app: unknown (id=7)\n"
              "  app: web (id=42) action=2\n"
              "  app_category: Web/Browsing\n"
              "  matched_signature: sig-1\n"
              "  classifiers: \n"
              "  classifier_revision: \n"
              "  aggregate_bytes: in=500 out=1000 total=1500 blocked=3 shaped=4\n"
              "  interval_bytes: in=10 out=20 total=30 throughput=240 bps\n"
              "  aggregate_pkts: in=1 out=2 total=3\n"
              "  interval_pkts: in=0 out=0 total=3\n"
              "  flow_ts: start=100 last=200 log=1767323045678\n"
              "  intervals: start=150 end=1767323045678 duration=1000 aggregate_duration=100\n"
              "  end_reason: timeout\n"
              "  hostname: example.org\n"
              "  behavior: {}\n"
              "  analysis: {}\n"
              "  heuristics: {}\n"
              "  subscriber: aa:bb:cc:dd:ee:ff name=alice device=phone\n"
              "  app_vendor: \n"
              "  scores: \n");
}

TEST_F(StdoutBackend, NetworkTextCannotReachTheTerminalAsControlBytes) {
    nv_flowlog_record r = sample_record(NV_FLOWLOG_END);
    std::snprintf(r.hostname, sizeof r.hostname, "evil\x1b]0;owned\x07\x7f.example");
    std::snprintf(r.subscriber_name, sizeof r.subscriber_name, "a\rb");
    std::snprintf(r.device_detected, sizeof r.device_detected, "d\x1b[2J");
    std::snprintf(names.app, sizeof names.app, "app\n");
    for (const char *config : {R"({"color": false})", R"({"color": false, "format": "verbose"})"}) {
        std::string out = print(config, r);
        for (char c : out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << config;
        EXPECT_EQ(out.find('\x7f'), std::string::npos);
        EXPECT_NE(out.find("evil\\x1b]0;owned\\x07\\x7f.example"), std::string::npos) << out;
        EXPECT_NE(out.find("a\\x0db"), std::string::npos) << out;
        EXPECT_NE(out.find("app\\x0a"), std::string::npos) << out;
    }
    EXPECT_NE(print(R"({"color": false, "format": "verbose"})", r).find("device=d\\x1b[2J"), std::string::npos);
}

TEST_F(StdoutBackend, PublishedFieldGroupsAppearWhenNotEmpty) {
    static const nv_field_def kFields[] = {
        {0, "flow.inspection.sni", NV_FLOWLOG_FIELD_STRING, 1, 64, "sni", 0},
        {0, "flow.behavior.scan", NV_FLOWLOG_FIELD_BOOL, 1, 1, "scan", 0},
        {0, "flow.geo.city", NV_FLOWLOG_FIELD_STRING, 1, 64, "city", 0},
    };
    const nv_field_catalog catalog = {"stdout-backend-test", 1, 0, kFields, 3};
    ASSERT_EQ(nv_runtime_register_field_catalog(&catalog), 0);
    nv_test::RecordBuilder b;
    b.r = sample_record(NV_FLOWLOG_UPDATE);
    b.text("flow.inspection.sni", "example.org").flag("flow.behavior.scan", true).text("flow.geo.city", "Z\x7f\x1b");
    std::string summary = print(R"({"color": false})", b.r);
    std::string verbose = print(R"({"color": false, "format": "verbose"})", b.r);
    nv_runtime_unregister_field_catalog("stdout-backend-test");

    /* JSON escapes the escape character; DEL, which JSON may carry raw, is escaped for the terminal. */
    EXPECT_NE(summary.find(" behavior={\"scan\":true} analysis={} heuristics={} geo={\"city\":\"Z\\x7f\\u001b\"}"
                           " app_vendor="),
              std::string::npos)
        << summary;
    EXPECT_EQ(summary.find("process="), std::string::npos);
    EXPECT_NE(verbose.find("\n  inspection: {\"sni\":\"example.org\"}\n  behavior: {\"scan\":true}\n"
                           "  analysis: {}\n  heuristics: {}\n  geo: {\"city\":\"Z\\x7f\\u001b\"}\n  subscriber: "),
              std::string::npos)
        << verbose;
}

TEST_F(StdoutBackend, FailuresOfTheStandardOutputAreCounted) {
    /* Standard output is the process's own: break it in a child process only. */
    EXPECT_EXIT(
        {
            nv_flowlog_backend *backend = create(nullptr);
            int full = ::open("/dev/full", O_WRONLY);
            if (backend == nullptr || full < 0 || ::dup2(full, STDOUT_FILENO) < 0) std::_Exit(10);
            nv_flowlog_record r = sample_record(NV_FLOWLOG_NEW);
            int buffered = nv_backend_write(backend, &r, &names); /* stays in the stdio buffer */
            int flushed = nv_backend_flush(backend);
            std::setvbuf(stdout, nullptr, _IONBF, 0);
            int unbuffered = nv_backend_write(backend, &r, &names);
            nv_backend_stats stats{};
            nv_backend_get_stats(backend, &stats);
            bool ok = buffered == 0 && flushed == -3 && unbuffered == -2 && stats.records_written == 1 &&
                      stats.write_failures == 1 && stats.flush_failures == 1 && stats.flushes == 0 &&
                      stats.bytes_written == 0;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} /* namespace */
