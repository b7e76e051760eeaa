/* The engine's built-in commands through nv_telemetry_dispatch over real plug-in bundles. */
#include <arpa/inet.h>
#include <sys/utsname.h>

#include <fstream>

#include "nv/nv_flowlog.h"
#include "nv/nv_stats.h"
#include "nv/nv_subscriber.h"
#include "support/oracle.h"
#include "telemetry/uptime_text.h"
#include "telemetry_test_support.h"

namespace {

using telemetry_test::answer;
using telemetry_test::dispatch;
using telemetry_test::member;

const char *const kBuiltins[] = {
    "show version",        "show commands",         "show config",          "show running-config",
    "show plugins",        "show plugin-hooks",     "plugin enable",        "plugin disable",
    "plugin reload-config", "show statistics",      "show dhcp-plugin-stats", "show dns-plugin-stats",
    "show uptime",         "show health",           "show per-lcore-stats", "show flow-table",
    "show flowlog-stats",  "show ports",            "show incidents",       "show incident-latest",
    "show log",            "trigger incident",      "reopen-flowlog",       "show plugin-stats",
    "show subscribers",    "show subscriber",       "set subscriber-name",  "clear subscriber-name",
};

class Commands : public telemetry_test::TelemetryHost {
protected:
    void start_pair() {
        bundle("alpha", NV_TELEMETRY_ALPHA);
        bundle("beta", NV_TELEMETRY_BETA);
        ASSERT_EQ(discover(), 0);
        ASSERT_EQ(start_with_registry(), 0);
    }
    answer run(const char *name, const char *text) {
        cJSON *param = cJSON_CreateString(text);
        answer a = dispatch(registry, name, param);
        cJSON_Delete(param);
        return a;
    }
    answer run_raw(const char *name, const char *json) {
        cJSON *param = cJSON_Parse(json);
        answer a = dispatch(registry, name, param);
        cJSON_Delete(param);
        return a;
    }
    static std::string error_of(const answer &a) { return member(a, {"error", "code"}) + " " + member(a, {"error", "message"}); }
};

TEST_F(Commands, EveryBuiltInAnswersJson) {
    NV_NEED_ORACLE(nvtest::have_program("python3"), "python3");
    start_pair();
    nv_incident_recorder *recorder = nv_incident_recorder_init(30, true);
    nv_tel_cmd_set_incident_recorder(recorder);
    const std::string path = tree / "replies.jsonl";
    {
        std::ofstream out(path);
        for (const char *name : kBuiltins) {
            const answer a = dispatch(registry, name);
            ASSERT_GT(a.length, 0) << name;
            EXPECT_NE(a.status, NV_TELEMETRY_DISPATCH_UNKNOWN) << name;
            EXPECT_NE(a.status, NV_TELEMETRY_DISPATCH_NOT_OFFERED) << name;
            EXPECT_NE(a.status, NV_TELEMETRY_DISPATCH_HANDLER_FAILED) << name << " " << a.text;
            out << a.text << "\n";
        }
    }
    nv_tel_cmd_set_incident_recorder(nullptr);
    nv_incident_recorder_free(recorder);
    const std::string checked = plugin_test::run(
        "python3 -c 'import json,sys\n"
        "n=0\n"
        "for line in open(sys.argv[1]):\n"
        "    r=json.loads(line)\n"
        "    assert r[\"status\"] in (\"ok\",\"error\"), line\n"
        "    n+=1\n"
        "print(n)' '" + path + "'");
    EXPECT_EQ(checked, "28\n");
}

TEST_F(Commands, VersionNamesTheBuild) {
    start_pair();
    const answer a = dispatch(registry, "show version");
    EXPECT_EQ(a.status, NV_TELEMETRY_DISPATCH_OK);
    utsname host{};
    uname(&host);
    EXPECT_EQ(member(a, {"data", "arch"}), std::string("\"") + host.machine + "\"");
    EXPECT_THAT(member(a, {"data", "build_date"}), testing::MatchesRegex("\"[A-Z][a-z]{2} [0-9]{1,2} [0-9]{4}\""));
    EXPECT_THAT(member(a, {"data", "build_time"}), testing::MatchesRegex("\"[0-9]{2}:[0-9]{2}:[0-9]{2}\""));
    EXPECT_NE(member(a, {"data", "version"}), "");
    EXPECT_EQ(member(a, {"data", "engine"}), std::string("\"") + nv_config_get()->name + "\"");
}

void fake_api_status(void *context, nv_api_status *status) {
    (void)context;
    status->desired_generation = 7;
    status->active_generation = 0;
    status->local.state = NV_API_LISTENER_RUNNING;
    status->https.state = NV_API_LISTENER_FAILED;
    status->https.stage = "bind";
    status->https.error = 98;
    status->error = 98;
    std::memset(status->message, 'm', sizeof status->message); /* no terminator of its own */
}

TEST_F(Commands, ConfigSectionsAndTheApiStatus) {
    start_pair();
    EXPECT_EQ(member(run("show config", "flow-table"), {"data", "buffer_ring_bytes"}), "256");
    EXPECT_EQ(member(run("show running-config", " direction\t"), {"data", "local_subnets"}), "[\"10.0.0.0/8\"]");
    EXPECT_EQ(error_of(run("show config", "nothing")), "\"CONFIG_SECTION_NOT_FOUND\" \"config section not found\"");
    const std::string malformed = "\"INVALID_PARAM\" \"string argument is malformed or too long\"";
    EXPECT_EQ(error_of(run("show config", std::string(128, 's').c_str())), malformed);
    /* Dispatch prints parameters through cJSON, which ends a string at NUL; the engine calls
     * handlers directly too. */
    char reply[256];
    ASSERT_EQ(nv_tel_cmd_show_config(registry, "\"flow\\u0000table\"", reply, sizeof reply), 0);
    EXPECT_EQ(error_of(answer{0, 0, reply}), malformed);
    ASSERT_EQ(nv_tel_cmd_show_config(registry, "\"flow\ttable\"", reply, sizeof reply), 0);
    EXPECT_EQ(error_of(answer{0, 0, reply}), malformed);
    EXPECT_NE(member(run("show config", std::string(127, 's').c_str()), {"error", "code"}), "\"INVALID_PARAM\"");
    /* A bare word works as well as a JSON string, and an empty one is no parameter. */
    EXPECT_EQ(member(run_raw("show config", "17"), {"error", "code"}), "\"CONFIG_SECTION_NOT_FOUND\"");
    EXPECT_NE(member(run("show config", "  "), {"data", "engine"}), "");

    EXPECT_EQ(member(dispatch(registry, "show running-config"), {"data", "api_status"}), "{\"service\":\"not_started\"}");
    EXPECT_EQ(member(dispatch(registry, "show config"), {"data", "api_status"}), "");
    nv_telemetry_set_api_service(registry, this, fake_api_status);
    const std::string api = member(dispatch(registry, "show running-config"), {"data", "api_status"});
    EXPECT_EQ(api, "{\"service\":\"started\",\"desired_generation\":\"7\",\"active_generation\":null,\"error\":98,"
                   "\"message\":\"" + std::string(159, 'm') + "\",\"listeners\":{\"local\":{\"state\":\"running\"},"
                   "\"https\":{\"state\":\"failed\",\"stage\":\"bind\",\"error\":98,\"reason\":\"" +
                       std::strerror(98) + "\"}}}");
    nv_telemetry_set_api_service(registry, nullptr, fake_api_status);
    EXPECT_EQ(member(dispatch(registry, "show running-config"), {"data", "api_status", "service"}), "\"not_started\"");

    /* One byte short of the whole reply. */
    const answer whole = dispatch(registry, "show config");
    const answer short_one = dispatch(registry, "show config", nullptr, whole.text.size());
    EXPECT_EQ(short_one.status, NV_TELEMETRY_DISPATCH_OK);
    EXPECT_EQ(error_of(short_one), "\"RESPONSE_TOO_LARGE\" \"config JSON exceeds protocol message limit\"");
    EXPECT_EQ(dispatch(registry, "show config", nullptr, whole.text.size() + 1).text, whole.text);
    const answer version = dispatch(registry, "show version");
    const answer cut = dispatch(registry, "show version", nullptr, version.text.size());
    EXPECT_EQ(cut.status, NV_TELEMETRY_DISPATCH_HANDLER_FAILED);
    EXPECT_EQ(member(cut, {"error", "code"}), "\"HANDLER_ERROR\"");
}

TEST_F(Commands, PluginsWithStateDependenciesAndHooks) {
    start_pair();
    const answer all = dispatch(registry, "show plugins");
    EXPECT_EQ(member(all, {"data", "active"}), "{\"classify\":0,\"packet\":0,\"event\":0,\"telemetry\":2,\"total\":2}");
    cJSON *root = all.json();
    cJSON *alpha = cJSON_GetArrayItem(cJSON_GetObjectItem(cJSON_GetObjectItem(root, "data"), "plugins"), 0);
    char *text = cJSON_PrintUnformatted(cJSON_GetObjectItem(alpha, "status"));
    EXPECT_THAT(text, testing::HasSubstr("\"active_runtime\":true"));
    EXPECT_THAT(text, testing::HasSubstr("\"dependency_status\":{\"blocked\":false}"));
    cJSON_free(text);
    text = cJSON_PrintUnformatted(cJSON_GetObjectItem(cJSON_GetObjectItem(alpha, "hooks"), "telemetry_commands"));
    EXPECT_EQ(std::string(text), "[{\"name\":\"alpha echo\",\"description\":\"Echo the parameter text\"},"
                                 "{\"name\":\"alpha fail\",\"description\":\"\"},{\"name\":\"alpha probe\",\"description\":\"\"}]");
    cJSON_free(text);
    EXPECT_STREQ(cJSON_GetObjectItem(alpha, "stages")->child->valuestring, "telemetry");
    cJSON_Delete(root);

    const answer beta = run("show plugins", "beta");
    const std::string detail = member(beta, {"data", "plugins"});
    EXPECT_THAT(detail, testing::HasSubstr("\"dependencies\":{\"declared\":[{\"main_stage\":\"telemetry\",\"name\":\"alpha\"}],"
                                           "\"dependents\":[]}"));
    EXPECT_THAT(detail, testing::HasSubstr("\"supports_telemetry\":true"));
    EXPECT_THAT(detail, testing::HasSubstr("\"config\":{\"order\":"));
    EXPECT_THAT(member(run("show plugins", "alpha"), {"data", "plugins"}),
                testing::HasSubstr("\"dependents\":[{\"main_stage\":\"telemetry\",\"name\":\"beta\"}]"));
    EXPECT_EQ(error_of(run("show plugins", std::string(32, 'p').c_str())),
              "\"INVALID_PARAM\" \"string argument is malformed or too long\"");
    EXPECT_EQ(error_of(run("show plugins", "gamma")), "\"PLUGIN_NOT_FOUND\" \"plugin not found\"");

    const answer hooks = dispatch(registry, "show plugin-hooks");
    EXPECT_EQ(member(hooks, {"data", "events"}), "[]");
    EXPECT_THAT(member(hooks, {"data", "plugins"}), testing::HasSubstr("\"name\":\"beta echo\""));
    /* Telemetry-only plug-ins count nothing: their summaries carry schema "none". */
    EXPECT_EQ(member(dispatch(registry, "show plugin-stats"), {"data"}),
              "[{\"name\":\"alpha\",\"main_stage\":\"telemetry\",\"stages\":[\"telemetry\"],\"schema\":\"none\","
              "\"packets_processed\":0},{\"name\":\"beta\",\"main_stage\":\"telemetry\",\"stages\":[\"telemetry\"],"
              "\"schema\":\"none\",\"packets_processed\":0}]");
    EXPECT_EQ(run("show plugin-stats", "alpha").status, NV_TELEMETRY_DISPATCH_OK);
}

TEST_F(Commands, SwitchingPluginsAtRunTime) {
    start_pair();
    const std::string one = "\"INVALID_PARAM\" \"exactly one plugin name is required\"";
    EXPECT_EQ(error_of(dispatch(registry, "plugin enable")), one);
    EXPECT_EQ(error_of(run("plugin enable", "alpha beta")), one);
    EXPECT_EQ(error_of(run("plugin disable", std::string(32, 'a').c_str())), one);
    EXPECT_EQ(error_of(run("plugin disable", "gamma")), "\"PLUGIN_NOT_FOUND\" \"plugin not found\"");

    const answer refused = run("plugin disable", "alpha");
    EXPECT_EQ(refused.status, NV_TELEMETRY_DISPATCH_OK);
    EXPECT_EQ(member(refused, {"error", "code"}), "\"PLUGIN_HAS_DEPENDENTS\"");
    EXPECT_EQ(member(refused, {"error", "details"}), "{\"dependents\":[{\"main_stage\":\"telemetry\",\"name\":\"beta\"}]}");

    const answer off = run("plugin disable", "beta");
    EXPECT_EQ(member(off, {"data", "action"}), "\"disable\"");
    EXPECT_EQ(member(off, {"data", "runtime_enabled"}), "false");
    EXPECT_EQ(dispatch(registry, "beta echo").status, NV_TELEMETRY_DISPATCH_NOT_OFFERED);
    EXPECT_EQ(member(run("plugin disable", "alpha"), {"data", "action"}), "\"disable\"");
    EXPECT_THAT(member(run("show plugins", "beta"), {"data", "plugins"}),
                testing::HasSubstr("\"blocked\":true,\"blocked_by\":[{\"name\":\"alpha\",\"main_stage\":\"telemetry\","
                                   "\"reason\":\"not runtime-enabled\"}]"));

    const answer missing = run("plugin enable", "beta");
    EXPECT_EQ(member(missing, {"error", "code"}), "\"PLUGIN_DEPENDENCY_UNAVAILABLE\"");
    EXPECT_EQ(member(missing, {"error", "details"}), "{\"dependencies\":[{\"main_stage\":\"telemetry\",\"name\":\"alpha\"}]}");
    EXPECT_EQ(member(run("plugin enable", "alpha"), {"data", "action"}), "\"enable\"");
    EXPECT_EQ(member(run("plugin enable", " beta\t"), {"data", "enabled"}), "true");
    EXPECT_EQ(dispatch(registry, "beta echo").status, NV_TELEMETRY_DISPATCH_OK);
}

TEST_F(Commands, ReloadingPluginConfigurations) {
    bundle("alpha", NV_TELEMETRY_ALPHA);
    bundle("updater", NV_DISPATCH_UPDATER, ", \"update\": \"accept\"");
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start_with_registry(), 0);
    const answer all = dispatch(registry, "plugin reload-config");
    EXPECT_EQ(member(all, {"data", "scope"}), "\"all\"");
    EXPECT_EQ(member(all, {"data", "active", "total"}), "2");
    configure("updater", ", \"update\": \"replace\"");
    const answer one = run("plugin reload-config", "updater");
    EXPECT_EQ(member(one, {"data", "action"}), "\"reload-config\"");
    EXPECT_EQ(member(one, {"data", "name"}), "\"updater\"");
    /* A plug-in without config_update cannot take a configuration live. */
    EXPECT_EQ(error_of(run("plugin reload-config", "alpha")), "\"PLUGIN_RELOAD_FAILED\" \"plugin_config_restart_required\"");
    EXPECT_EQ(error_of(run("plugin reload-config", "gamma")), "\"CONFIG_RELOAD_FAILED\" \"invalid_plugin_config\"");
    EXPECT_EQ(error_of(run("plugin reload-config", std::string(32, 'x').c_str())),
              "\"INVALID_PARAM\" \"string argument is malformed or too long\"");
}

TEST_F(Commands, SubscriberNames) {
    start_pair();
    ASSERT_EQ(nv_subscriber_init(nullptr), 0);
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const uint32_t address = htonl(0xC0A80105); /* 192.168.1.5 */
    ASSERT_EQ(nv_subscriber_publish(address, mac, 2, "tv", nullptr, nullptr), 0);

    const answer shown = run("show subscriber", "192.168.1.5");
    EXPECT_EQ(member(shown, {"data", "mac"}), "\"00:11:22:33:44:55\"");
    EXPECT_EQ(member(shown, {"data", "source"}), "\"dhcp\"");
    EXPECT_EQ(member(shown, {"data", "device"}), "{\"detected\":\"\"}");
    EXPECT_EQ(run("show subscriber", "router.lan").text, "{\"status\":\"error\",\"message\":\"usage: show subscriber <ip>\"}");
    EXPECT_EQ(run("show subscriber", "192.168.1.6").text, "{\"status\":\"error\",\"message\":\"subscriber not found\"}");

    EXPECT_EQ(run("set subscriber-name", "192.168.1.5").text,
              "{\"status\":\"error\",\"message\":\"usage: set subscriber-name <ip> <name>\"}");
    EXPECT_EQ(run("set subscriber-name", "192.168.1 tv").text, "{\"status\":\"error\",\"message\":\"invalid IP address\"}");
    EXPECT_EQ(run("set subscriber-name", "192.168.1.5 \t Living room").text, "{\"status\":\"ok\"}");
    EXPECT_EQ(member(run("show subscriber", "192.168.1.5"), {"data", "name"}), "\"Living room\"");
    EXPECT_EQ(member(run("show subscriber", "192.168.1.5"), {"data", "name_is_user_set"}), "true");
    EXPECT_EQ(error_of(run("set subscriber-name", "192.168.1.9 ghost")),
              "\"SUBSCRIBER_UPDATE_REJECTED\" \"subscriber name update was rejected\"");
    EXPECT_EQ(run("clear subscriber-name", "192.168.1.5").text, "{\"status\":\"ok\"}");
    EXPECT_EQ(error_of(run("clear subscriber-name", "192.168.1.9")),
              "\"SUBSCRIBER_UPDATE_REJECTED\" \"subscriber name could not be cleared\"");
    EXPECT_EQ(run("clear subscriber-name", "").text,
              "{\"status\":\"error\",\"message\":\"usage: clear subscriber-name <ip>\"}");
    /* A fixed reply that does not fit is not sent cut. */
    EXPECT_EQ(member(run("show subscriber", "192.168.1.6"), {"status"}), "\"error\"");
    cJSON *param = cJSON_CreateString("192.168.1.6");
    const answer cut = dispatch(registry, "show subscriber", param, 40);
    EXPECT_EQ(cut.status, NV_TELEMETRY_DISPATCH_HANDLER_FAILED);
    EXPECT_EQ(cut.length, -1); /* not even the error reply fits */
    cJSON_Delete(param);
    nv_subscriber_cleanup();
}

TEST_F(Commands, UptimeAndFlowLog) {
    EXPECT_EQ(uptime_human(59), "59s");
    EXPECT_EQ(uptime_human(3600), "1h 0m 0s");
    EXPECT_EQ(uptime_human(90061), "1d 1h 1m 1s");
    EXPECT_EQ(uptime_human(61), "1m 1s");
    start_pair();
    const answer uptime = dispatch(registry, "show uptime");
    EXPECT_THAT(member(uptime, {"data", "start_time"}),
                testing::MatchesRegex("\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\""));
    nv_flowlog_set_instance(nullptr);
    EXPECT_EQ(error_of(dispatch(registry, "reopen-flowlog")), "\"FLOWLOG_UNAVAILABLE\" \"flow logger not running\"");
    EXPECT_EQ(member(dispatch(registry, "show flowlog-stats"), {"data", "records_enqueued"}), "0");
}

} /* namespace */
