/* Plug-in commands and services through real bundles and the control path. */
#include "telemetry_test_support.h"

namespace {

using telemetry_test::answer;
using telemetry_test::dispatch;
using telemetry_test::member;

class PluginTelemetry : public telemetry_test::TelemetryHost {
protected:
    std::vector<std::string> command_names() {
        std::vector<std::string> names;
        cJSON *root = dispatch(registry, "show commands").json();
        cJSON *item = nullptr;
        cJSON_ArrayForEach(item, cJSON_GetObjectItem(root, "data"))
            names.push_back(cJSON_GetObjectItem(item, "name")->valuestring);
        cJSON_Delete(root);
        return names;
    }
    size_t operation_count() {
        size_t count = 0;
        nv_telemetry_operations_copy(registry, nullptr, 0, &count);
        return count;
    }
};

TEST_F(PluginTelemetry, WithoutABoundRegistryNothingIsOffered) {
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start(), 0); /* the first image with no registry */
    const answer a = dispatch(registry, "show version");
    EXPECT_EQ(a.status, NV_TELEMETRY_DISPATCH_NOT_OFFERED);
    EXPECT_EQ(member(a, {"error", "code"}), "\"UNKNOWN_COMMAND\"");
}

TEST_F(PluginTelemetry, PluginCommandsJoinTheEnginesInRegistrationOrder) {
    bundle("alpha", NV_TELEMETRY_ALPHA);
    bundle("beta", NV_TELEMETRY_BETA);
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start_with_registry(), 0);

    const std::vector<std::string> names = command_names();
    ASSERT_EQ(names.size(), 34u);
    EXPECT_EQ(names[0], "show version");
    EXPECT_EQ(names[27], "clear subscriber-name");
    EXPECT_EQ(std::vector<std::string>(names.begin() + 28, names.end()),
              (std::vector<std::string>{"alpha echo", "alpha fail", "alpha probe", "beta echo", "beta fail",
                                        "beta probe"}));

    const answer bare = dispatch(registry, "alpha echo");
    EXPECT_EQ(bare.status, NV_TELEMETRY_DISPATCH_OK);
    EXPECT_EQ(member(bare, {"data", "null"}), "true");
    cJSON *text = cJSON_CreateString("a \"b\"");
    EXPECT_EQ(member(dispatch(registry, "alpha echo", text), {"data", "params"}), "\"\\\"a \\\\\\\"b\\\\\\\"\\\"\"");
    cJSON_Delete(text);

    const answer failed = dispatch(registry, "alpha fail");
    EXPECT_EQ(failed.status, NV_TELEMETRY_DISPATCH_HANDLER_FAILED);
    EXPECT_EQ(member(failed, {"error"}), "{\"code\":\"HANDLER_ERROR\",\"message\":\"Command execution failed\"}");

    /* Registrations after telemetry_init, and from another thread during it, were refused. */
    const answer probe = dispatch(registry, "alpha probe");
    EXPECT_EQ(member(probe, {"data", "outside"}), "-1");
    EXPECT_EQ(member(probe, {"data", "other_thread"}), "-1");

    std::vector<nv_telemetry_operation> ops(40);
    size_t count = 0;
    ASSERT_EQ(nv_telemetry_operations_copy(registry, ops.data(), ops.size(), &count), 0);
    ASSERT_EQ(count, 34u);
    EXPECT_STREQ(ops[28].owner, "alpha");
    EXPECT_STREQ(ops[28].description, "Echo the parameter text");
    for (size_t i = 0; i < count; i++) EXPECT_EQ(ops[i].available, 1) << ops[i].name;
}

TEST_F(PluginTelemetry, ServicesReachOnlyARunningOwner) {
    bundle("alpha", NV_TELEMETRY_ALPHA);
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start_with_registry(), 0);

    char owner[64] = "";
    EXPECT_EQ(nv_telemetry_service_lookup(registry, "alpha.echo", owner, sizeof owner), 1);
    EXPECT_STREQ(owner, "alpha");
    const char request[] = "ping";
    char response[8] = {};
    size_t length = 0;
    int status = 0;
    ASSERT_EQ(nv_telemetry_call_service(registry, "alpha.echo", request, 4, response, sizeof response, &length, &status),
              0);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(std::string(response, 4), "ping");
    EXPECT_EQ(nv_telemetry_call_service(registry, "alpha.echo", nullptr, 0, nullptr, 0, &length, &status), 0);

    {
        plugin_test::log_capture log;
        length = 99;
        EXPECT_EQ(nv_telemetry_call_service(registry, "alpha.liar", request, 4, response, 8, &length, &status),
                  -NV_EOVERFLOW);
        EXPECT_EQ(length, 0u);
        EXPECT_THAT(log.text(), testing::HasSubstr("ERR engine: Telemetry service alpha.liar reported 10 bytes for a "
                                                   "8-byte buffer"));
    }

    nv_plugin_relationships relations{};
    int kind = 0;
    char error[128] = "";
    ASSERT_EQ(nv_plugin_runtime_set_enabled("alpha", 0, &relations, &kind, error, sizeof error), 0) << error;
    EXPECT_EQ(nv_telemetry_service_lookup(registry, "alpha.echo", owner, sizeof owner), 0);
    EXPECT_EQ(nv_telemetry_call_service(registry, "alpha.echo", request, 4, response, 8, &length, &status), -NV_EAGAIN);
    const answer off = dispatch(registry, "alpha echo");
    EXPECT_EQ(off.status, NV_TELEMETRY_DISPATCH_NOT_OFFERED);
    EXPECT_EQ(command_names().size(), 28u);
    std::vector<nv_telemetry_operation> ops(31);
    size_t count = 0;
    ASSERT_EQ(nv_telemetry_operations_copy(registry, ops.data(), ops.size(), &count), 0);
    EXPECT_EQ(count, 31u);
    EXPECT_EQ(ops[0].available, 1);
    EXPECT_EQ(ops[28].available, 0);

    ASSERT_EQ(nv_plugin_runtime_set_enabled("alpha", 1, &relations, &kind, error, sizeof error), 0) << error;
    EXPECT_EQ(dispatch(registry, "alpha echo").status, NV_TELEMETRY_DISPATCH_OK);
}

struct failing_plugin {
    const char *id;
    const char *fixture;
    const char *logged;
};

class FailedTelemetryInit : public PluginTelemetry, public testing::WithParamInterface<failing_plugin> {};

TEST_P(FailedTelemetryInit, RollsBackEveryEarlierPlugin) {
    bundle("alpha", NV_TELEMETRY_ALPHA);
    bundle(GetParam().id, GetParam().fixture);
    ASSERT_EQ(discover(), 0);
    plugin_test::log_capture log;
    EXPECT_EQ(start_with_registry(), -2);
    EXPECT_THAT(log.text(), testing::HasSubstr(GetParam().logged));
    EXPECT_EQ(operation_count(), 28u);
    EXPECT_EQ(nv_telemetry_service_lookup(registry, "alpha.echo", nullptr, 0), -NV_ENOENT);
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, FailedTelemetryInit,
    testing::Values(failing_plugin{"version", NV_TELEMETRY_VERSION, "ERR engine: Duplicate telemetry command name: show version"},
                    failing_plugin{"zulu", NV_TELEMETRY_BROKEN, ""},
                    failing_plugin{"greedy", NV_TELEMETRY_GREEDY, "ERR engine: Command table full"}),
    [](const testing::TestParamInfo<failing_plugin> &info) { return std::string(info.param.id); });

} /* namespace */
