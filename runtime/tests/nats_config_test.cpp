/* Settings of the "nats" back end: the first failing key is reported, nothing connects. */
#include <gtest/gtest.h>

#include <cJSON.h>
#include <sys/stat.h>

#include <string>

#include "config_test_support.h"
#include "flowlog/backends/nats_config.h"
#include "nv/nv_flowlog_backend.h"
#include "nv/nv_flowlog_nats.h"

namespace {

TEST(NatsConfig, DefaultsFromASourceIdAlone) {
    cJSON *config = cJSON_Parse(R"({"source_id": "a.B_9-z"})");
    nats_settings s;
    char err[NV_BACKEND_ERRBUF_BYTES] = "";
    ASSERT_EQ(nats_parse_config(config, &s, err, sizeof err), 0) << err;
    EXPECT_EQ(s.url, "nats://127.0.0.1:4222");
    EXPECT_EQ(s.subject, "norvane.flowlog.v1");
    EXPECT_FALSE(s.jetstream);
    EXPECT_FALSE(s.lz4);
    EXPECT_EQ(s.connect_timeout_ms, 1000u);
    EXPECT_EQ(s.publish_timeout_ms, 1000u);
    EXPECT_EQ(s.reconnect_wait_ms, 500u);
    EXPECT_FALSE(s.tls);
    cJSON_Delete(config);
}

TEST(NatsConfig, FirstFailingKeyIsReported) {
    nv_test::PrivateDir dir;
    const std::string unreadable = dir / "ca.pem";
    nv_test::write_file(unreadable, "x");
    ::chmod(unreadable.c_str(), 0);
    const bool root_reads_anything = ::access(unreadable.c_str(), R_OK) == 0;
    nv_test::ScopedEnv token("NV_TEST_NATS_TOKEN", "secret");
    nv_test::ScopedEnv user("NV_TEST_NATS_USER", "u");
    nv_test::ScopedEnv unset("NV_TEST_NATS_UNSET", nullptr);
    const std::string id64(64, 'a');
    struct Case {
        std::string config;
        const char *message;
    } cases[] = {
        {"[]", "config: must be an object"},
        {R"({"source_id": "edge 1"})",
         "source_id: required 1..63 byte identifier using letters, digits, '.', '_' or '-'"},
        {R"({"source_id": ")" + id64 + "\"}",
         "source_id: required 1..63 byte identifier using letters, digits, '.', '_' or '-'"},
        {R"({"source_id": ")" + id64.substr(1) + "\"}", nullptr},
        {R"({})", "source_id: required 1..63 byte identifier using letters, digits, '.', '_' or '-'"},
        {R"({"url": "", "source_id": "s"})", "url: must be a non-empty string under 512 bytes"},
        {R"({"url": ")" + std::string(512, 'u') + R"(", "source_id": "s"})",
         "url: must be a non-empty string under 512 bytes"},
        {R"({"subject": 5, "source_id": "s"})", "subject: must be a non-empty string under 256 bytes"},
        {R"({"source_id": "s", "mode": "JetStream"})", "mode: must be 'core' or 'jetstream'"},
        {R"({"source_id": "s", "mode": "jetstream", "compression": "lz4"})", nullptr},
        {R"({"source_id": "s", "compression": "zstd"})", "compression: must be 'none' or 'lz4'"},
        {R"({"source_id": "s", "connect_timeout_ms": 1.5})", "connect_timeout_ms: must be an integer from 1 to 60000"},
        {R"({"source_id": "s", "connect_timeout_ms": 0})", "connect_timeout_ms: must be an integer from 1 to 60000"},
        {R"({"source_id": "s", "publish_timeout_ms": 60001})",
         "publish_timeout_ms: must be an integer from 1 to 60000"},
        {R"({"source_id": "s", "reconnect_wait_ms": "5"})", "reconnect_wait_ms: must be an integer from 1 to 60000"},
        /* The timeout is checked before a mode value that is wrong only in its value. */
        {R"({"source_id": "s", "mode": "fast", "reconnect_wait_ms": 0})",
         "reconnect_wait_ms: must be an integer from 1 to 60000"},
        {R"({"source_id": "s", "auth": []})", "auth: must be an object"},
        {R"({"source_id": "s", "auth": {"token_env": "NV_TEST_NATS_TOKEN", "user_env": "NV_TEST_NATS_USER"}})",
         "auth.user_env: cannot be combined with token_env"},
        {R"({"source_id": "s", "auth": {"token_env": "NV_TEST_NATS_TOKEN", "password_env": "P"}})",
         "auth.password_env: cannot be combined with token_env"},
        {R"({"source_id": "s", "auth": {"token_env": ""}})",
         "auth.token_env: must be a non-empty string under 128 bytes"},
        {R"({"source_id": "s", "auth": {"user_env": "NV_TEST_NATS_USER"}})",
         "auth.password_env: required non-empty string under 128 bytes"},
        {R"({"source_id": "s", "auth": {"token_env": "NV_TEST_NATS_UNSET"}})",
         "auth.token_env: named environment variable is unset or empty"},
        {R"({"source_id": "s", "auth": {"user_env": "NV_TEST_NATS_UNSET", "password_env": "NV_TEST_NATS_TOKEN"}})",
         "auth.user_env: named environment variable is unset or empty"},
        {R"({"source_id": "s", "auth": {"token_env": "NV_TEST_NATS_TOKEN"}})", nullptr},
        {R"({"source_id": "s", "tls": true})", "tls: must be an object"},
        {R"({"source_id": "s", "tls": {}})", "tls.enabled: required boolean"},
        {R"({"source_id": "s", "tls": {"enabled": false, "ca_file": 5}})", nullptr},
        {R"({"source_id": "s", "tls": {"enabled": true, "cert_file": "/etc/hostname"}})",
         "tls.key_file: cert_file and key_file must be set together"},
        {R"({"source_id": "s", "tls": {"enabled": true, "key_file": "/etc/hostname"}})",
         "tls.cert_file: cert_file and key_file must be set together"},
        {R"({"source_id": "s", "tls": {"enabled": true, "ca_file": ")" + dir.path() + R"(/missing.pem"}})",
         "tls.ca_file: is not readable"},
        {R"({"source_id": "s", "tls": {"enabled": true, "server_name": ""}})",
         "tls.server_name: must be a non-empty string under 256 bytes"},
    };
    const nv_backend_type *type = (nv_backend_register_builtins(), nv_backend_find("nats"));
    ASSERT_NE(type, nullptr);
    for (const Case &c : cases) {
        cJSON *config = cJSON_Parse(c.config.c_str());
        ASSERT_NE(config, nullptr) << c.config;
        char err[NV_BACKEND_ERRBUF_BYTES] = "";
        const int rc = type->validate(config, err, sizeof err);
        if (c.message == nullptr) {
            EXPECT_EQ(rc, 0) << c.config << ": " << err;
        } else {
            EXPECT_EQ(rc, -4) << c.config;
            EXPECT_STREQ(err, c.message) << c.config;
        }
        cJSON_Delete(config);
    }
    if (!root_reads_anything) {
        cJSON *config = cJSON_Parse(
            (R"({"source_id": "s", "tls": {"enabled": true, "ca_file": ")" + unreadable + R"("}})").c_str());
        char err[NV_BACKEND_ERRBUF_BYTES] = "";
        EXPECT_EQ(type->validate(config, err, sizeof err), -4);
        EXPECT_STREQ(err, "tls.ca_file: is not readable");
        cJSON_Delete(config);
    }
    EXPECT_EQ(nv_flowlog_nats_test_live_links(), 0) << "validation starts nothing";
}

TEST(NatsConfig, BackoffDoublesUpToTheCap) {
    uint32_t b = 0;
    std::vector<uint32_t> steps;
    for (int i = 0; i < 7; i++) steps.push_back(b = nv_flowlog_nats_next_backoff_ms(b, 500));
    EXPECT_EQ(steps, (std::vector<uint32_t>{500, 1000, 2000, 4000, 8000, 10000, 10000}));
    EXPECT_EQ(nv_flowlog_nats_next_backoff_ms(0, 30000), 30000u);
    EXPECT_EQ(nv_flowlog_nats_next_backoff_ms(30000, 30000), 30000u) << "the cap is the larger of wait and 10 s";
}

} /* namespace */
