#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/config_build.h"
#include "config/config_dump.h"
#include "config_test_support.h"
#include "nv/nv_config.h"
#include "nv/nv_config_diag.h"

namespace {

using DocPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

const char *const kMinimal = R"({"direction":{"local_subnets":[]},"flow_table":{"buffer_ring_bytes":256}})";

DocPtr parse(const std::string &text) {
    DocPtr doc(nv_config_parse_jsonc(text.data(), text.size()), cJSON_Delete);
    EXPECT_NE(doc, nullptr) << text;
    return doc;
}

/* The minimal document with each top-level member of patch put in place; a null member removes it. */
DocPtr with(const std::string &patch) {
    DocPtr doc = parse(kMinimal);
    DocPtr changes = parse(patch);
    for (cJSON *member = changes->child; member != nullptr; member = member->next) {
        cJSON_DeleteItemFromObjectCaseSensitive(doc.get(), member->string);
        if (!cJSON_IsNull(member)) cJSON_AddItemToObject(doc.get(), member->string, cJSON_Duplicate(member, true));
    }
    return doc;
}

std::string repeat(char c, size_t n) { return std::string(n, c); }

/* Log lines without their stamps: "LEVEL engine: message". */
std::vector<std::string> lines_of(const std::string &out) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        size_t close = line.find("] ");
        if (line.rfind("[", 0) == 0 && close != std::string::npos) line = line.substr(close + 2);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> only(const std::vector<std::string> &lines, const std::string &level) {
    std::vector<std::string> picked;
    for (const auto &l : lines)
        if (l.rfind(level + " engine: ", 0) == 0) picked.push_back(l.substr(level.size() + 9));
    return picked;
}

struct Outcome {
    int rc = 0;
    nv_config config{};
    nv_config_diagnostics diag{};
    std::vector<std::string> lines;
    std::vector<std::string> errors() const { return only(lines, "ERR"); }
    std::vector<std::string> warnings() const { return only(lines, "WARNING"); }
    std::vector<std::string> infos() const { return only(lines, "INFO"); }
    ~Outcome() { free_local_subnets(&config.direction); }
};

void run_parse(const cJSON *doc, Outcome &out) {
    nv_config_diag_capture(&out.diag);
    testing::internal::CaptureStderr();
    out.rc = parse_config_json(doc, &out.config);
    out.lines = lines_of(testing::internal::GetCapturedStderr());
    nv_config_diag_capture(nullptr);
}

TEST(ConfigDocument, MinimalDocumentGivesDefaults) {
    DocPtr doc = parse(kMinimal);
    Outcome out;
    run_parse(doc.get(), out);
    ASSERT_EQ(out.rc, 0);
    const nv_config &c = out.config;
    EXPECT_EQ(c.version, 1u);
    EXPECT_STREQ(c.name, "vt-norvane");
    EXPECT_EQ(c.stats_interval_sec, 10u);
    EXPECT_EQ(c.mempool_size, 0u);
    /* No engine section: the recorder is off, the detectors on. */
    EXPECT_FALSE(c.incident_recorder_enabled);
    EXPECT_EQ(c.incident_cooldown_sec, 0u);
    EXPECT_TRUE(c.welford_enabled);
    EXPECT_TRUE(c.forecasting_enabled);
    EXPECT_STREQ(c.plugin_root, "/usr/lib/norvane/plugins");
    EXPECT_STREQ(c.plugin_override_root, "/etc/norvane/plugins");
    EXPECT_TRUE(c.plugin_trust_strict);
    EXPECT_EQ(c.backend_id_state, static_cast<uint32_t>(NV_BACKEND_ID_ABSENT));
    EXPECT_STREQ(c.backend_id, "");
    EXPECT_EQ(c.direction.local_subnet_count, 0u);
    EXPECT_EQ(c.max_flows + c.hash_buckets + c.idle_timeout_sec + c.closed_timeout_sec + c.long_lived_timeout_sec, 0u);
    EXPECT_EQ(c.buffer_ring_bytes, 256u);
    EXPECT_FALSE(c.carryover_enabled);
    EXPECT_EQ(c.carryover_protocols, NV_CARRYOVER_TCP | NV_CARRYOVER_QUIC | NV_CARRYOVER_WIREGUARD);
    EXPECT_EQ(c.carryover_max_downtime_sec, 120u);
    EXPECT_EQ(c.carryover_min_flow_age_sec, 0u);
    EXPECT_STREQ(c.carryover_path, "");
    EXPECT_FALSE(c.idle_resume_enabled);
    EXPECT_EQ(c.idle_resume_window_sec, 1800u);
    EXPECT_EQ(c.unidentified_packet_limit, 16u);
    EXPECT_EQ(c.partial_packet_limit, 64u);
    EXPECT_EQ(c.subscriber_max_entries, 256u);
    EXPECT_EQ(c.subscriber_name_max_len, 32u);
    EXPECT_EQ(c.subscriber_device_max_len, 32u);
    EXPECT_STREQ(c.oui_db, "");
    EXPECT_EQ(c.live_batch_ms, -1);
    EXPECT_FALSE(c.loaded);
    EXPECT_TRUE(out.errors().empty());
    EXPECT_TRUE(out.warnings().empty());
    EXPECT_EQ(out.infos(), std::vector<std::string>{"No local subnets configured (PCAP/gateway mode)"});
}

TEST(ConfigDocument, DefaultsAreTheEngineSectionDefaults) {
    nv_config c;
    std::memset(&c, 0xab, sizeof c);
    nv_config_set_defaults(&c);
    EXPECT_TRUE(c.incident_recorder_enabled);
    EXPECT_EQ(c.incident_cooldown_sec, 30u);
    EXPECT_STREQ(c.name, "vt-norvane");
    EXPECT_EQ(c.direction.local_subnet_strs, nullptr);
    EXPECT_EQ(c.direction.local_subnet_count, 0u);
    EXPECT_EQ(c.live_batch_ms, -1);
    EXPECT_STREQ(c.config_path, "");
    EXPECT_FALSE(c.loaded);
}

struct ValueCase {
    const char *patch;
    std::function<int64_t(const nv_config &)> field;
    int64_t expected;
};

#define FIELD(expr) [](const nv_config &c) -> int64_t { return static_cast<int64_t>(expr); }

TEST(ConfigDocument, KeyValuesAndTheirFallbacks) {
    const ValueCase cases[] = {
        {R"({"version":"x"})", FIELD(c.version), 1},
        {R"({"version":3.9})", FIELD(c.version), 3},
        {R"({"flow_table":{"buffer_ring_bytes":65535}})", FIELD(c.buffer_ring_bytes), 65535},
        {R"({"flow_table":{"buffer_ring_bytes":300.7}})", FIELD(c.buffer_ring_bytes), 300},
        {R"({"flow_table":{"buffer_ring_bytes":256,"hash_buckets":1024}})", FIELD(c.hash_buckets), 1024},
        {R"({"flow_table":{"buffer_ring_bytes":256,"hash_buckets":1000}})", FIELD(c.hash_buckets), 0},
        {R"({"flow_table":{"buffer_ring_bytes":256,"hash_buckets":-4}})", FIELD(c.hash_buckets), 0},
        {R"({"flow_table":{"buffer_ring_bytes":256,"max_flows":-5}})", FIELD(c.max_flows), 0},
        {R"({"flow_table":{"buffer_ring_bytes":256,"max_flows":"9"}})", FIELD(c.max_flows), 0},
        {R"({"flow_table":{"buffer_ring_bytes":256,"max_flows":3e10}})", FIELD(c.max_flows), 2147483647},
        {R"({"flow_table":{"buffer_ring_bytes":256,"idle_timeout_sec":-1,"closed_timeout_sec":7}})",
         FIELD(c.idle_timeout_sec * 100 + c.closed_timeout_sec), 7},
        {R"({"flow_table":{"buffer_ring_bytes":256,"long_lived_timeout_sec":7200}})", FIELD(c.long_lived_timeout_sec),
         7200},
        {R"({"engine":{"stats_interval_sec":"x"}})", FIELD(c.stats_interval_sec), 10},
        {R"({"engine":{"stats_interval_sec":0}})", FIELD(c.stats_interval_sec), 0},
        {R"({"engine":{"mempool_size":-3}})", FIELD(c.mempool_size), 0},
        {R"({"engine":{"mempool_size":8192}})", FIELD(c.mempool_size), 8192},
        /* Incident recorder: absent inside engine means on with 30 s; present means on only for true. */
        {R"({"engine":{}})", FIELD(c.incident_recorder_enabled * 1000 + c.incident_cooldown_sec), 1030},
        {R"({"engine":{"incident_recorder":{}}})", FIELD(c.incident_recorder_enabled * 1000 + c.incident_cooldown_sec),
         30},
        {R"({"engine":{"incident_recorder":{"enabled":1,"cooldown_sec":45}}})",
         FIELD(c.incident_recorder_enabled * 1000 + c.incident_cooldown_sec), 45},
        {R"({"engine":{"incident_recorder":{"enabled":true,"cooldown_sec":0}}})",
         FIELD(c.incident_recorder_enabled * 1000 + c.incident_cooldown_sec), 1030},
        {R"({"engine":{"welford":{}}})", FIELD(c.welford_enabled), 1},
        {R"({"engine":{"welford":{"enabled":"yes"}}})", FIELD(c.welford_enabled), 0},
        {R"({"engine":{"welford":{"warmup_samples":-3,"alarm_z_x100":250}}})",
         FIELD(c.welford_warmup_samples * 1000 + c.welford_alarm_z_x100), 250},
        {R"({"engine":{"forecasting":{"enabled":false,"warmup_samples":12}}})",
         FIELD(c.forecasting_enabled * 1000 + c.forecasting_warmup_samples), 12},
        {R"({"engine":{"forecasting":{"forecast_horizon_sec":-1}}})", FIELD(c.forecast_horizon_sec), 0},
        {R"({"engine":{"forecasting":{"forecast_horizon_sec":60}}})", FIELD(c.forecast_horizon_sec), 60},
        {R"({"engine":{"plugin_trust":{"mode":"permissive"}}})", FIELD(c.plugin_trust_strict), 0},
        {R"({"engine":{"plugin_trust":{"mode":"strict"}}})", FIELD(c.plugin_trust_strict), 1},
        {R"({"classification":{"unidentified_packet_limit":1,"partial_packet_limit":65535}})",
         FIELD(c.unidentified_packet_limit * 100000 + c.partial_packet_limit), 165535},
        {R"({"subscriber":{"max_entries":0,"name_max_len":12,"device_max_len":"x"}})",
         FIELD(c.subscriber_max_entries * 1000000 + c.subscriber_name_max_len * 1000 + c.subscriber_device_max_len),
         256012032},
        {R"({"capture":{}})", FIELD(c.live_batch_ms), -1},
        {R"({"capture":{"live_batch_ms":0}})", FIELD(c.live_batch_ms), 0},
        {R"({"capture":{"live_batch_ms":1000}})", FIELD(c.live_batch_ms), 1000},
        {R"({"flow_table":{"buffer_ring_bytes":256,"idle_resume":{"enabled":true,"window_sec":86400}}})",
         FIELD(c.idle_resume_enabled * 1000000 + c.idle_resume_window_sec), 1086400},
        {R"({"flow_table":{"buffer_ring_bytes":256,"idle_resume":{"enabled":false}}})",
         FIELD(c.idle_resume_enabled * 1000000 + c.idle_resume_window_sec), 1800},
        {R"({"flow_table":{"buffer_ring_bytes":256,"restart_carryover":{"enabled":true,"path":"/v/c.bin",
            "protocols":["wireguard","tcp"],"max_downtime_sec":86400,"min_flow_age_sec":0}}})",
         FIELD(c.carryover_enabled * 1000000000LL + c.carryover_protocols * 1000000LL + c.carryover_max_downtime_sec),
         1005086400},
        {R"({"flow_table":{"buffer_ring_bytes":256,"restart_carryover":{"enabled":false,"protocols":[],
            "min_flow_age_sec":86400}}})",
         FIELD(c.carryover_protocols * 1000000LL + c.carryover_min_flow_age_sec), 86400},
    };
    for (const ValueCase &tc : cases) {
        DocPtr doc = with(tc.patch);
        Outcome out;
        run_parse(doc.get(), out);
        ASSERT_EQ(out.rc, 0) << tc.patch;
        EXPECT_EQ(tc.field(out.config), tc.expected) << tc.patch;
        EXPECT_TRUE(out.errors().empty()) << tc.patch;
        EXPECT_EQ(out.diag.count, 0u) << tc.patch;
    }
}

TEST(ConfigDocument, StringKeys) {
    DocPtr doc = with(R"({"engine":{"name":")" + repeat('n', 100) + R"(","plugin_root":"plugins",
        "plugin_override_root":"","config_history_dir":"/var/lib/norvane/history"},
        "subscriber":{"oui_db":")" +
                      repeat('o', 255) + R"("},
        "flow_table":{"buffer_ring_bytes":256,"restart_carryover":{"enabled":true,"path":")" +
                      repeat('p', 511) + R"("}}})");
    Outcome out;
    run_parse(doc.get(), out);
    ASSERT_EQ(out.rc, 0);
    EXPECT_EQ(std::string(out.config.name), repeat('n', 63));
    EXPECT_STREQ(out.config.plugin_root, "plugins");
    EXPECT_STREQ(out.config.plugin_override_root, "");
    EXPECT_STREQ(out.config.config_history_dir, "/var/lib/norvane/history");
    EXPECT_EQ(std::string(out.config.oui_db), repeat('o', 255));
    EXPECT_EQ(std::string(out.config.carryover_path), repeat('p', 511));

    const char *ignored[] = {R"({"engine":{"name":""}})", R"({"engine":{"name":7,"plugin_root":5}})",
                             R"({"subscriber":{"oui_db":5}})"};
    for (const char *patch : ignored) {
        DocPtr d = with(patch);
        Outcome o;
        run_parse(d.get(), o);
        ASSERT_EQ(o.rc, 0) << patch;
        EXPECT_STREQ(o.config.name, "vt-norvane") << patch;
        EXPECT_STREQ(o.config.plugin_root, "/usr/lib/norvane/plugins") << patch;
        EXPECT_STREQ(o.config.oui_db, "") << patch;
    }
}

struct ErrorCase {
    std::string patch;
    const char *path;
    std::string message;
};

TEST(ConfigDocument, ErrorsReportLineAndDiagnostic) {
    const std::string long256 = repeat('a', 256);
    const ErrorCase cases[] = {
        {R"({"engine":{"plugin_trust":{}}})", "engine.plugin_trust.mode",
         "engine.plugin_trust.mode must be 'strict' or 'permissive'"},
        {R"({"engine":{"plugin_trust":"strict"}})", "engine.plugin_trust.mode",
         "engine.plugin_trust.mode must be 'strict' or 'permissive'"},
        {R"({"engine":{"plugin_trust":{"mode":"Strict"}}})", "engine.plugin_trust.mode",
         "Invalid engine.plugin_trust.mode 'Strict' (expected 'strict' or 'permissive')"},
        {R"({"engine":{"plugin_dirs":[]}})", "engine.plugin_dirs",
         "engine.plugin_dirs is no longer supported; use engine.plugin_root and engine.plugin_override_root"},
        {R"({"engine":{"plugin_root":")" + long256 + R"("}})", "engine.plugin_root",
         "engine.plugin_root is longer than 255 bytes"},
        {R"({"engine":{"plugin_override_root":")" + long256 + R"("}})", "engine.plugin_override_root",
         "engine.plugin_override_root is longer than 255 bytes"},
        {R"({"engine":{"config_history_dir":""}})", "engine.config_history_dir",
         "engine.config_history_dir must be a non-empty string"},
        {R"({"engine":{"config_history_dir":5}})", "engine.config_history_dir",
         "engine.config_history_dir must be a non-empty string"},
        {R"({"engine":{"config_history_dir":")" + long256 + R"("}})", "engine.config_history_dir",
         "engine.config_history_dir is longer than 255 bytes"},
        {R"({"direction":null})", "direction", "direction: required section"},
        {R"({"direction":["10.0.0.0/8"]})", "direction", "direction: required section"},
        {R"({"direction":{}})", "direction.local_subnets", "direction.local_subnets: required array"},
        {R"({"direction":{"local_subnets":["1.0.0.0/8","2.0.0.0/8","3.0.0.0/8","4.0.0.0/8","5.0.0.0/8",
            "6.0.0.0/8","7.0.0.0/8","8.0.0.0/8","9.0.0.0/8","10.0.0.0/8","11.0.0.0/8","12.0.0.0/8",
            "13.0.0.0/8","fd00::/8","fe80::/10",1,true]}})",
         "direction.local_subnets", "direction.local_subnets: too many entries: 17 (max 16)"},
        {R"({"direction":{"local_subnets":["10.0.0.0/8","10.0.0.0/0"]}})", "direction.local_subnets",
         "direction.local_subnets[1]: invalid CIDR notation: 10.0.0.0/0"},
        {R"({"direction":{"local_subnets":["10.0.0.0"]}})", "direction.local_subnets",
         "direction.local_subnets[0]: invalid CIDR notation: 10.0.0.0"},
        {R"({"flow_table":null})", "flow_table", "flow_table.buffer_ring_bytes is required"},
        {R"({"flow_table":{}})", "flow_table.buffer_ring_bytes",
         "flow_table.buffer_ring_bytes is required and must be in [256, 65535]"},
        {R"({"flow_table":{"buffer_ring_bytes":255}})", "flow_table.buffer_ring_bytes",
         "flow_table.buffer_ring_bytes is required and must be in [256, 65535]"},
        {R"({"flow_table":{"buffer_ring_bytes":65536}})", "flow_table.buffer_ring_bytes",
         "flow_table.buffer_ring_bytes is required and must be in [256, 65535]"},
        {R"({"flow_table":{"buffer_ring_bytes":"512"}})", "flow_table.buffer_ring_bytes",
         "flow_table.buffer_ring_bytes is required and must be in [256, 65535]"},
        {R"({"flow_table":{"buffer_ring_bytes":256,"restart_carryover":true}})", "flow_table.restart_carryover",
         "flow_table.restart_carryover must be an object"},
        {R"({"flow_table":{"buffer_ring_bytes":256,"restart_carryover":{"path":"/x"}}})",
         "flow_table.restart_carryover.enabled", "flow_table.restart_carryover.enabled: required boolean"},
        {R"({"flow_table":{"buffer_ring_bytes":256,"restart_carryover":{"enabled":true}}})",
         "flow_table.restart_carryover.path", "flow_table.restart_carryover.path is required when enabled"},
        {R"({"flow_table":{"buffer_ring_bytes":256,"restart_carryover":{"enabled":false,"path":""}}})",
         "flow_table.restart_carryover.path",
         "flow_table.restart_carryover.path must be a non-empty string shorter than 512 bytes"},
        {R"({"flow_table":{"buffer_ring_bytes":256,"restart_carryover":{"enabled":true,"path":")" + repeat('p', 512) +
             R"("}}})",
         "flow_table.restart_carryover.path",
         "flow_table.restart_carryover.path must be a non-empty string shorter than 512 bytes"},
        {R"({"flow_table":{"buffer_ring_bytes":256,"restart_carryover":{"enabled":false,"protocols":"tcp"}}})",
         "flow_table.restart_carryover.protocols", "flow_table.restart_carryover.protocols must be an array"},
        {R"({"flow_table":{"buffer_ring_bytes":256,"restart_carryover":{"enabled":false,"protocols":["tcp","tcp"]}}})",
         "flow_table.restart_carryover.protocols",
         R"(flow_table.restart_carryover.protocols entries must be distinct "tcp", "quic" or "wireguard")"},
        {R"({"flow_table":{"buffer_ring_bytes":256,"restart_carryover":{"enabled":false,"protocols":["TCP"]}}})",
         "flow_table.restart_carryover.protocols",
         R"(flow_table.restart_carryover.protocols entries must be distinct "tcp", "quic" or "wireguard")"},
        {R"({"flow_table":{"buffer_ring_bytes":256,"restart_carryover":{"enabled":false,"max_downtime_sec":0}}})",
         "flow_table.restart_carryover.max_downtime_sec",
         "flow_table.restart_carryover.max_downtime_sec must be an integer in [1, 86400]"},
        {R"({"flow_table":{"buffer_ring_bytes":256,"restart_carryover":{"enabled":false,"max_downtime_sec":1.5}}})",
         "flow_table.restart_carryover.max_downtime_sec",
         "flow_table.restart_carryover.max_downtime_sec must be an integer in [1, 86400]"},
        {R"({"flow_table":{"buffer_ring_bytes":256,"restart_carryover":{"enabled":false,"max_downtime_sec":86401}}})",
         "flow_table.restart_carryover.max_downtime_sec",
         "flow_table.restart_carryover.max_downtime_sec must be an integer in [1, 86400]"},
        {R"({"flow_table":{"buffer_ring_bytes":256,"restart_carryover":{"enabled":false,"min_flow_age_sec":-1}}})",
         "flow_table.restart_carryover.min_flow_age_sec",
         "flow_table.restart_carryover.min_flow_age_sec must be an integer in [0, 86400]"},
        {R"({"flow_table":{"buffer_ring_bytes":256,"idle_resume":[]}})", "flow_table.idle_resume",
         "flow_table.idle_resume must be an object"},
        {R"({"flow_table":{"buffer_ring_bytes":256,"idle_resume":{"enabled":"yes"}}})",
         "flow_table.idle_resume.enabled", "flow_table.idle_resume.enabled: required boolean"},
        {R"({"flow_table":{"buffer_ring_bytes":256,"idle_resume":{"enabled":true,"window_sec":0}}})",
         "flow_table.idle_resume.window_sec", "flow_table.idle_resume.window_sec must be an integer in [1, 86400]"},
        {R"({"classification":3})", "classification", "classification must be an object"},
        {R"({"classification":{"unidentified_packet_limit":0}})", "classification.unidentified_packet_limit",
         "classification.unidentified_packet_limit must be an integer in [1, 65535]"},
        {R"({"classification":{"partial_packet_limit":"64"}})", "classification.partial_packet_limit",
         "classification.partial_packet_limit must be an integer in [1, 65535]"},
        {R"({"subscriber":{"oui_db":")" + long256 + R"("}})", "subscriber.oui_db",
         "subscriber.oui_db is longer than 255 bytes"},
        {R"({"capture":"live"})", "capture", "capture must be an object"},
        {R"({"capture":{"live_batch_ms":1001}})", "capture.live_batch_ms",
         "capture.live_batch_ms must be an integer in [0, 1000]"},
        {R"({"capture":{"live_batch_ms":-1}})", "capture.live_batch_ms",
         "capture.live_batch_ms must be an integer in [0, 1000]"},
    };
    for (const ErrorCase &tc : cases) {
        DocPtr doc = with(tc.patch);
        Outcome out;
        run_parse(doc.get(), out);
        EXPECT_EQ(out.rc, -1) << tc.patch;
        EXPECT_EQ(out.errors(), std::vector<std::string>{tc.message}) << tc.patch;
        ASSERT_EQ(out.diag.count, 1u) << tc.patch;
        EXPECT_STREQ(out.diag.entries[0].path, tc.path) << tc.patch;
        EXPECT_EQ(out.diag.entries[0].message, tc.message) << tc.patch;
        EXPECT_EQ(out.diag.entries[0].line, 0u) << tc.patch;
    }
}

TEST(ConfigDocument, FailureAfterSubnetsFreesThem) {
    /* The subnets are read before the flow table; its error must not leave them owned. */
    DocPtr doc = with(R"({"direction":{"local_subnets":["10.0.0.0/8"]},"flow_table":{"buffer_ring_bytes":1}})");
    Outcome out;
    run_parse(doc.get(), out);
    EXPECT_EQ(out.rc, -1);
    EXPECT_EQ(out.config.direction.local_subnet_strs, nullptr);
    EXPECT_EQ(out.config.direction.local_subnet_networks, nullptr);
    EXPECT_EQ(out.config.direction.local_subnet_count, 0u);
}

TEST(ConfigDocument, WarningsLeaveTheBuildGoing) {
    struct Case {
        const char *patch;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {R"({"flow_table":{"buffer_ring_bytes":256,"hash_buckets":1000}})",
         {"flow_table.hash_buckets=1000 is not a power-of-2; deriving it from max_flows"}},
        {R"({"flow_table":{"buffer_ring_bytes":256,"hash_buckets":-4}})", {}},
        {R"({"direction":{"local_subnets":["10.0.0.0/8","fd00::/8",5]}})",
         {"direction.local_subnets[1]: skipping unsupported IPv6 subnet: fd00::/8"}},
        {R"({"flow_table":{"buffer_ring_bytes":256,"restart_carryover":{"enabled":false,"extra":1}}})",
         {"flow_table.restart_carryover.extra is not a known key and is ignored"}},
        {R"({"flow_table":{"buffer_ring_bytes":256,"idle_resume":{"enabled":false,"window":1,"Enabled":true}}})",
         {"flow_table.idle_resume.window is not a known key and is ignored",
          "flow_table.idle_resume.Enabled is not a known key and is ignored"}},
        /* Unknown top-level sections and keys outside the checked objects are silent. */
        {R"({"ports":{},"api":{},"flow_logger":{},"engine":{"workers":2,"whatever":1}})", {}},
    };
    for (const Case &tc : cases) {
        DocPtr doc = with(tc.patch);
        Outcome out;
        run_parse(doc.get(), out);
        EXPECT_EQ(out.rc, 0) << tc.patch;
        EXPECT_EQ(out.warnings(), tc.warnings) << tc.patch;
        EXPECT_EQ(out.diag.count, 0u) << tc.patch;
    }
}

TEST(ConfigDocument, LocalSubnetsKeepOrderTextAndValues) {
    DocPtr doc = with(R"({"direction":{"local_subnets":[5,"192.168.1.77/24","fd00::/8","10.0.0.0/8"]}})");
    Outcome out;
    run_parse(doc.get(), out);
    ASSERT_EQ(out.rc, 0);
    const nv_direction_config &d = out.config.direction;
    ASSERT_EQ(d.local_subnet_count, 2u);
    EXPECT_STREQ(d.local_subnet_strs[0], "192.168.1.77/24");
    EXPECT_STREQ(d.local_subnet_strs[1], "10.0.0.0/8");
    const uint8_t first[4] = {192, 168, 1, 77}, first_mask[4] = {255, 255, 255, 0};
    EXPECT_EQ(std::memcmp(&d.local_subnet_networks[0], first, 4), 0);
    EXPECT_EQ(std::memcmp(&d.local_subnet_masks[0], first_mask, 4), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d.local_subnet_networks) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d.local_subnet_masks) % 64, 0u);
    EXPECT_EQ(out.infos(), std::vector<std::string>{"Loaded 2 local subnet(s) for direction detection"});
}

TEST(ConfigDocument, BackendIdentifierStates) {
    struct Case {
        const char *engine;
        uint32_t state;
        const char *kept;
    };
    const Case cases[] = {
        {R"({})", NV_BACKEND_ID_ABSENT, ""},
        {R"({"backend_id":"0123abcd-4567-89ef-0a1b-2c3d4e5f6789"})", NV_BACKEND_ID_VALID,
         "0123abcd-4567-89ef-0a1b-2c3d4e5f6789"},
        {R"({"backend_id":"0123ABCD-4567-89ef-0a1b-2c3d4e5f6789"})", NV_BACKEND_ID_NOT_CANONICAL, ""},
        {R"({"backend_id":"00000000-0000-0000-0000-000000000000"})", NV_BACKEND_ID_NOT_CANONICAL, ""},
        {R"({"backend_id":"ffffffff-ffff-ffff-ffff-ffffffffffff"})", NV_BACKEND_ID_NOT_CANONICAL, ""},
        {R"({"backend_id":"0123abcd-4567-89ef-0a1b-2c3d4e5f678"})", NV_BACKEND_ID_NOT_CANONICAL, ""},
        {R"({"backend_id":"0123abcd4-567-89ef-0a1b-2c3d4e5f6789"})", NV_BACKEND_ID_NOT_CANONICAL, ""},
        {R"({"backend_id":"{123abcd-4567-89ef-0a1b-2c3d4e5f6789"})", NV_BACKEND_ID_NOT_CANONICAL, ""},
        {R"({"backend_id":"@NORVANE_BACKEND_ID@"})", NV_BACKEND_ID_PLACEHOLDER, ""},
        {R"({"backend_id":5})", NV_BACKEND_ID_NOT_STRING, ""},
        {R"({"backend_id":null})", NV_BACKEND_ID_NOT_STRING, ""},
    };
    for (const Case &tc : cases) {
        DocPtr doc = with(std::string(R"({"engine":)") + tc.engine + "}");
        Outcome out;
        run_parse(doc.get(), out);
        ASSERT_EQ(out.rc, 0) << tc.engine;
        EXPECT_EQ(out.config.backend_id_state, tc.state) << tc.engine;
        EXPECT_STREQ(out.config.backend_id, tc.kept) << tc.engine;
    }
}

TEST(ConfigDocument, BackendIdentifierWarningsNameTheConfigPath) {
    nv_config c;
    nv_config_set_defaults(&c);
    const std::pair<uint32_t, std::string> cases[] = {
        {NV_BACKEND_ID_ABSENT, ""},
        {NV_BACKEND_ID_VALID, ""},
        {NV_BACKEND_ID_PLACEHOLDER,
         "engine.backend_id in /etc/nv.jsonc is the unsubstituted installer token @NORVANE_BACKEND_ID@; backend "
         "identity unavailable"},
        {NV_BACKEND_ID_NOT_CANONICAL,
         "engine.backend_id in /etc/nv.jsonc is not a canonical lowercase UUID (8-4-4-4-12 hex digits, not nil or "
         "all-f); backend identity unavailable"},
        {NV_BACKEND_ID_NOT_STRING, "engine.backend_id in /etc/nv.jsonc is not a string; backend identity unavailable"},
    };
    for (const auto &[state, warning] : cases) {
        c.backend_id_state = state;
        testing::internal::CaptureStderr();
        warn_backend_id_state(&c, "/etc/nv.jsonc");
        std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
        std::vector<std::string> expected;
        if (!warning.empty()) expected.push_back(warning);
        EXPECT_EQ(only(lines, "WARNING"), expected) << state;
        EXPECT_EQ(lines.size(), expected.size()) << state;
    }
}

TEST(ConfigDocument, HistoryFolderResolvesAgainstTheConfigFile) {
    const std::string dir250 = "/" + repeat('d', 249);
    struct Case {
        std::string patch;
        std::string config_path;
        std::string expected; /* empty: the build fails */
    };
    const Case cases[] = {
        {"{}", "/etc/norvane/config.jsonc", "/etc/norvane/config-history"},
        {"{}", "config.jsonc", "config-history"},
        {"{}", "/config.jsonc", "/config-history"},
        {R"({"engine":{"config_history_dir":"hist"}})", "rel/dir/c.jsonc", "rel/dir/hist"},
        {R"({"engine":{"config_history_dir":"/abs/h"}})", dir250 + "/c.jsonc", "/abs/h"},
        {R"({"engine":{"config_history_dir":"hist"}})", "", "hist"},
        /* 250 + "/" + 4 = 255 bytes fits; one more byte does not. */
        {R"({"engine":{"config_history_dir":"hist"}})", dir250 + "/c.jsonc", dir250 + "/hist"},
        {R"({"engine":{"config_history_dir":"hist5"}})", dir250 + "/c.jsonc", ""},
    };
    for (const Case &tc : cases) {
        DocPtr doc = with(tc.patch);
        nv_config c;
        nv_config_set_defaults(&c);
        nv_config_diagnostics diag;
        nv_config_diag_capture(&diag);
        testing::internal::CaptureStderr();
        int rc = resolve_config_history_dir(&c, doc.get(), tc.config_path.c_str());
        int again = rc == 0 ? resolve_config_history_dir(&c, doc.get(), tc.config_path.c_str()) : -1;
        std::vector<std::string> errors = only(lines_of(testing::internal::GetCapturedStderr()), "ERR");
        nv_config_diag_capture(nullptr);
        if (tc.expected.empty()) {
            const std::string message =
                "engine.config_history_dir resolved against " + tc.config_path + " is longer than 255 bytes";
            EXPECT_EQ(rc, -1) << tc.patch;
            EXPECT_EQ(errors, std::vector<std::string>{message});
            ASSERT_EQ(diag.count, 1u);
            EXPECT_STREQ(diag.entries[0].path, "engine.config_history_dir");
        } else {
            EXPECT_EQ(rc, 0) << tc.patch;
            EXPECT_EQ(again, 0) << "resolving twice gives the same folder";
            EXPECT_EQ(c.config_history_dir, tc.expected) << tc.patch << " " << tc.config_path;
            EXPECT_TRUE(errors.empty());
        }
    }
}

TEST(ConfigDocument, WorkerCountAgainstPorts) {
    const std::string required = "Config error: 'engine.workers' is required when 'ports' section is present";
    const std::string add_hint = R"(  Add to config:  "engine": { "workers": 2 })";
    struct Case {
        const char *document;
        int rc;
        std::vector<std::string> errors; /* the error, then its hints */
        const char *diag_path;
    };
    const Case cases[] = {
        {R"({"engine":{"workers":99}})", 0, {}, nullptr},
        {R"({"ports":{}})", -1, {required, add_hint}, "engine.workers"},
        {R"({"ports":{},"engine":{"workers":0}})", -1, {required, add_hint}, "engine.workers"},
        {R"({"ports":{},"engine":{"workers":"2"}})", -1, {required, add_hint}, "engine.workers"},
        {R"({"ports":{},"engine":{"workers":17}})",
         -1,
         {"Config error: engine.workers=17 exceeds maximum (16)"},
         "engine.workers"},
        {R"({"ports":{"lan":{"qpairs":4}},"engine":{"workers":2}})",
         -1,
         {"Config error: engine.workers=2 but ports.lan.qpairs=4 — they must match",
          "  Each worker needs exactly one queue pair.",
          "  Fix: set both engine.workers and ports.lan.qpairs to the same value"},
         "engine.workers"},
        {R"({"ports":{"lan":{"qpairs":2},"wan":{"qpairs":3}},"engine":{"workers":2}})",
         -1,
         {"Config error: engine.workers=2 but ports.wan.qpairs=3 — they must match",
          "  Each worker needs exactly one queue pair.",
          "  Fix: set both engine.workers and ports.wan.qpairs to the same value"},
         "engine.workers"},
        {R"({"ports":{"lan":{"driver":"net_af_xdp","qpairs":9}},"engine":{"workers":4}})",
         -1,
         {"Config error: ports.lan.driver='net_af_xdp' requires an experimental XDP build",
          "  Rebuild nv-dpi with --with-experimental-xdp or switch to net_af_packet"},
         "ports.lan.driver"},
        {R"({"ports":{"lan":{"qpairs":4},"wan":{"driver":"af_xdp"}},"engine":{"workers":4}})",
         -1,
         {"Config error: ports.wan.driver='af_xdp' requires an experimental XDP build",
          "  Rebuild nv-dpi with --with-experimental-xdp or switch to net_af_packet"},
         "ports.wan.driver"},
        {R"({"ports":{"lan":{"driver":"net_af_packet","qpairs":16},"wan":{"qpairs":"x"}},"engine":{"workers":16}})",
         16,
         {},
         nullptr},
    };
    for (const Case &tc : cases) {
        DocPtr doc = parse(tc.document);
        nv_config_diagnostics diag;
        nv_config_diag_capture(&diag);
        testing::internal::CaptureStderr();
        int rc = nv_config_validate_workers(doc.get());
        std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
        nv_config_diag_capture(nullptr);
        EXPECT_EQ(rc, tc.rc) << tc.document;
        const std::vector<std::string> &expected = tc.errors;
        EXPECT_EQ(only(lines, "ERR"), expected) << tc.document;
        EXPECT_EQ(lines.size(), expected.size()) << tc.document;
        ASSERT_EQ(diag.count, tc.diag_path ? 1u : 0u) << tc.document;
        if (tc.diag_path != nullptr) {
            EXPECT_STREQ(diag.entries[0].path, tc.diag_path);
            EXPECT_EQ(diag.entries[0].message, expected[0]);
        }
    }
}

std::vector<std::string> dump_lines(const nv_config &c) {
    testing::internal::CaptureStderr();
    nv_config_dump_config(&c);
    return only(lines_of(testing::internal::GetCapturedStderr()), "INFO");
}

TEST(ConfigDocument, DumpOfDefaultsShowsTheirNotes) {
    DocPtr doc = parse(kMinimal);
    Outcome out;
    run_parse(doc.get(), out);
    ASSERT_EQ(out.rc, 0);
    const std::vector<std::string> expected = {
        "=== Norvane Configuration ===",
        "  version: 1",
        "  engine.name: vt-norvane",
        "  engine.backend_id: unavailable",
        "  engine.stats_interval_sec: 10",
        "  engine.mempool_size: 0 (auto)",
        "  flow_table.max_flows: 0 (default: 65536)",
        "  flow_table.hash_buckets: 0 (derived from max_flows)",
        "  flow_table.idle_timeout_sec: 0 (default: 300)",
        "  flow_table.closed_timeout_sec: 0 (default: 10)",
        "  flow_table.long_lived_timeout_sec: 0 (default: 3600)",
        "  flow_table.buffer_ring_bytes: 256",
        "  flow_table.restart_carryover: off",
        "  flow_table.idle_resume: off",
        "  capture.live_batch_ms: (platform default)",
        "  direction.local_subnets: 0 configured",
        "  engine.plugin_root: /usr/lib/norvane/plugins",
        "  engine.plugin_override_root: /etc/norvane/plugins",
        "  engine.plugin_trust.mode: strict",
    };
    EXPECT_EQ(dump_lines(out.config), expected);
}

TEST(ConfigDocument, DumpOfAConfiguredEngine) {
    DocPtr doc = parse(R"({"version":3,
        "engine":{"name":"edge","backend_id":"0123abcd-4567-89ef-0a1b-2c3d4e5f6789","stats_interval_sec":5,
                  "mempool_size":4096,"plugin_trust":{"mode":"permissive"},"plugin_root":"/opt/norvane/plugins",
                  "plugin_override_root":""},
        "direction":{"local_subnets":["192.168.1.77/24","fd00::/8","10.0.0.0/8"]},
        "flow_table":{"buffer_ring_bytes":4096,"max_flows":1000,"hash_buckets":2048,"idle_timeout_sec":60,
                      "closed_timeout_sec":5,"long_lived_timeout_sec":600,
                      "restart_carryover":{"enabled":true,"path":"/var/lib/norvane/flows.bin",
                                           "protocols":["quic","wireguard"],"max_downtime_sec":30,
                                           "min_flow_age_sec":2},
                      "idle_resume":{"enabled":true,"window_sec":900}},
        "capture":{"live_batch_ms":0}})");
    Outcome out;
    run_parse(doc.get(), out);
    ASSERT_EQ(out.rc, 0);
    std::vector<std::string> lines = dump_lines(out.config);
    const std::vector<std::string> expected = {
        "=== Norvane Configuration ===",
        "  version: 3",
        "  engine.name: edge",
        "  engine.backend_id: 0123abcd-4567-89ef-0a1b-2c3d4e5f6789",
        "  engine.stats_interval_sec: 5",
        "  engine.mempool_size: 4096 ",
        "  flow_table.max_flows: 1000 ",
        "  flow_table.hash_buckets: 2048 ",
        "  flow_table.idle_timeout_sec: 60 ",
        "  flow_table.closed_timeout_sec: 5 ",
        "  flow_table.long_lived_timeout_sec: 600 ",
        "  flow_table.buffer_ring_bytes: 4096",
        "  flow_table.restart_carryover: /var/lib/norvane/flows.bin, protocols quic wireguard, max_downtime_sec 30, "
        "min_flow_age_sec 2",
        "  flow_table.idle_resume: window_sec 900",
        "  capture.live_batch_ms: 0 (immediate)",
        "  direction.local_subnets: 2 configured",
        "    [0] 192.168.1.77/24",
        "    [1] 10.0.0.0/8",
        "  engine.plugin_root: /opt/norvane/plugins",
        "  engine.plugin_override_root: ",
        "  engine.plugin_trust.mode: permissive",
    };
    EXPECT_EQ(lines, expected);

    /* A stored identifier that is no longer canonical is not shown; a set batch has no note. */
    out.config.backend_id[0] = 'G';
    out.config.live_batch_ms = 250;
    lines = dump_lines(out.config);
    EXPECT_EQ(lines[3], "  engine.backend_id: unavailable");
    EXPECT_EQ(lines[14], "  capture.live_batch_ms: 250 ");
}

/* The whole build over a private tree; folder trust itself is tested with the folder step. */
class ConfigCandidate : public nv_test::ConfigTree {
protected:
    struct Built {
        int rc;
        nv_config config{};
        nv_config_diagnostics diag{};
        std::vector<std::string> lines;
        ~Built() { free_local_subnets(&config.direction); }
    };
    void build(const std::string &text, const std::string &path, bool check_mode, Built &out) {
        DocPtr doc = parse(text);
        nv_config_diag_capture(&out.diag);
        testing::internal::CaptureStderr();
        out.rc = build_config_candidate(doc.get(), path.c_str(), check_mode, &out.config);
        out.lines = lines_of(testing::internal::GetCapturedStderr());
        nv_config_diag_capture(nullptr);
    }
};

TEST_F(ConfigCandidate, MinimalDocumentBuildsInCheckMode) {
    Built out;
    build(kMinimal, tree / "config.jsonc", true, out);
    ASSERT_EQ(out.rc, 0) << testing::PrintToString(out.lines);
    EXPECT_TRUE(out.config.loaded);
    EXPECT_EQ(out.config.config_path, tree / "config.jsonc");
    EXPECT_EQ(out.config.config_history_dir, tree / "config-history");
    /* Check mode judges the default folders without needing them, and keeps them as configured. */
    EXPECT_STREQ(out.config.plugin_root, "/usr/lib/norvane/plugins");
    EXPECT_STREQ(out.config.plugin_override_root, "/etc/norvane/plugins");
    EXPECT_TRUE(out.config.plugin_trust_strict);
    EXPECT_STREQ(out.config.name, "vt-norvane");
    EXPECT_FALSE(out.config.incident_recorder_enabled);
    EXPECT_TRUE(out.config.welford_enabled && out.config.forecasting_enabled);
    EXPECT_TRUE(only(out.lines, "ERR").empty());
}

TEST_F(ConfigCandidate, FullBuildWarnsAboutRetiredKeys) {
    const std::string path = tree / "config.jsonc";
    Built out;
    build(document(R"(, "prometheus_port": 9090, "config_history_dir": "hist")", R"(, "telemetry": {"socket": "/s"})"),
          path, false, out);
    ASSERT_EQ(out.rc, 0) << testing::PrintToString(out.lines);
    EXPECT_TRUE(out.config.loaded);
    EXPECT_EQ(out.config.plugin_root, plugins);
    EXPECT_EQ(out.config.plugin_override_root, overrides);
    EXPECT_EQ(out.config.config_history_dir, tree / "hist");
    EXPECT_EQ(out.config.direction.local_subnet_count, 1u);
    const std::vector<std::string> warnings = {
        path + ": engine.prometheus_port is retired and ignored; metrics are served by GET /v1/metrics",
        path + ": telemetry.socket is retired and ignored; commands are served by POST /v1/operations",
    };
    EXPECT_EQ(only(out.lines, "WARNING"), warnings);
    EXPECT_EQ(out.diag.count, 0u);
}

TEST_F(ConfigCandidate, EveryFailureFreesTheListsAndLoadsNothing) {
    const std::string long_path = "/" + repeat('c', 255);
    /* A 245-byte folder: the config path (253 bytes) fits, the history folder beside it (260) does not. */
    const std::string deep_path = tree.path() + "/" + repeat('d', 244 - tree.path().size()) + "/c.jsonc";
    struct Case {
        std::string text, path;
        bool check_mode;
        std::vector<std::string> errors;
        const char *diag_path;
        bool missing_plugin_root = false;
    };
    const Case cases[] = {
        {document("", R"(, "classification": 1)"),
         tree / "c.jsonc",
         false,
         {"classification must be an object", "Failed to parse config"},
         "classification"},
        {document(), long_path, true, {"config path is longer than 255 bytes: " + long_path}, ""},
        {document(R"(, "config_history_dir": "history-folder")"),
         deep_path,
         true,
         {"engine.config_history_dir resolved against " + deep_path + " is longer than 255 bytes"},
         "engine.config_history_dir"},
        {document(),
         tree / "c.jsonc",
         false,
         {"engine.plugin_root invalid or nonexistent: " + (tree / "missing")},
         "engine.plugin_root",
         true},
    };
    for (const Case &tc : cases) {
        DocPtr doc = parse(tc.text);
        if (tc.missing_plugin_root) {
            cJSON *engine = cJSON_GetObjectItemCaseSensitive(doc.get(), "engine");
            cJSON_ReplaceItemInObjectCaseSensitive(engine, "plugin_root",
                                                   cJSON_CreateString((tree / "missing").c_str()));
        }
        Built out;
        nv_config_diag_capture(&out.diag);
        testing::internal::CaptureStderr();
        out.rc = build_config_candidate(doc.get(), tc.path.c_str(), tc.check_mode, &out.config);
        out.lines = lines_of(testing::internal::GetCapturedStderr());
        nv_config_diag_capture(nullptr);
        EXPECT_EQ(out.rc, -1) << tc.errors[0];
        EXPECT_FALSE(out.config.loaded) << tc.errors[0];
        EXPECT_EQ(out.config.direction.local_subnet_strs, nullptr) << tc.errors[0];
        EXPECT_EQ(out.config.direction.local_subnet_networks, nullptr) << tc.errors[0];
        EXPECT_EQ(out.config.direction.local_subnet_count, 0u) << tc.errors[0];
        EXPECT_EQ(only(out.lines, "ERR"), tc.errors);
        ASSERT_EQ(out.diag.count, 1u) << tc.errors[0];
        EXPECT_STREQ(out.diag.entries[0].path, tc.diag_path);
    }
}

} /* namespace */
