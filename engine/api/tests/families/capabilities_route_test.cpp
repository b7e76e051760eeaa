/* The capabilities answer over real plug-in bundles of the services test plug-in, assembled as
 * the control thread does it, and once through the route. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/capabilities/api_capabilities.h"
#include "api/pages/service_call.h"
#include "family_server.h"
#include "nv/nv_config.h"
#include "telemetry_test_support.h"

namespace {

const char kBackendId[] = "4f1c2a9e-7b3d-4e8a-9c21-5d6e7f8a9b0c";

class Capabilities : public telemetry_test::TelemetryHost {
protected:
    void TearDown() override
    {
        nv_api_capabilities_set_live_provider(nullptr, nullptr);
        nv_api_capabilities_set_history_provider(nullptr, nullptr);
        nv_api_capabilities_set_situations_provider(nullptr, nullptr);
        TelemetryHost::TearDown();
    }

    nv_api_route_binding binding(bool with_backend = true)
    {
        nv_api_route_binding b{};
        b.telemetry = registry;
        b.executor = famtest::current_executor;
        if (with_backend) {
            b.backend_id_state = 1;
            memcpy(b.backend_id, kBackendId, sizeof kBackendId);
        }
        return b;
    }

    /* The assembled answer as compact text, member by member. */
    cJSON *assemble(const nv_api_route_binding &b)
    {
        std::string scratch(NV_API_CAPABILITIES_SCRATCH, '\0');
        return nv_api_capabilities_assemble(&b, scratch.data());
    }

    static std::string member(const cJSON *answer, const char *name)
    {
        return famtest::print(cJSON_GetObjectItemCaseSensitive(answer, name));
    }

    static const cJSON *operation(const cJSON *answer, const char *name)
    {
        const cJSON *op;
        cJSON_ArrayForEach(op, cJSON_GetObjectItemCaseSensitive(answer, "operations"))
        {
            if (strcmp(cJSON_GetStringValue(cJSON_GetObjectItem(op, "name")), name) == 0) return op;
        }
        return nullptr;
    }
};

TEST_F(Capabilities, EveryFeatureOfALoadedModule)
{
    bundle("signatures", NV_API_FIXTURE_SIGNATURES);
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start_with_registry(), 0);
    cJSON *answer = assemble(binding());
    ASSERT_NE(answer, nullptr);

    std::vector<std::string> names;
    for (const cJSON *m = answer->child; m; m = m->next) names.push_back(m->string);
    EXPECT_EQ(names, (std::vector<std::string>{"api_version", "required_features", "backend_id", "backend_id_unavailable",
                                               "engine_instance", "build", "operations", "catalogue",
                                               "policy_publication", "map_upload", "live", "history", "situations"}));
    EXPECT_EQ(member(answer, "api_version"), "1");
    EXPECT_EQ(member(answer, "required_features"), "[]");
    EXPECT_EQ(member(answer, "backend_id"), std::string("\"") + kBackendId + "\"");
    EXPECT_EQ(member(answer, "backend_id_unavailable"), "null");
    const char *instance = cJSON_GetStringValue(cJSON_GetObjectItem(answer, "engine_instance"));
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(strlen(instance), 32u);
    EXPECT_TRUE(cJSON_IsString(cJSON_GetObjectItem(cJSON_GetObjectItem(answer, "build"), "version")));

    const cJSON *ops = cJSON_GetObjectItem(answer, "operations");
    std::string previous;
    int count = 0;
    const cJSON *op;
    cJSON_ArrayForEach(op, ops)
    {
        std::string name = cJSON_GetStringValue(cJSON_GetObjectItem(op, "name"));
        EXPECT_LT(previous, name) << "sorted by name";
        previous = name;
        ++count;
    }
    /* 28 engine commands, 5 of the plug-in, and the 14 module rows it does not register */
    EXPECT_EQ(count, 28 + 5 + 14);
    EXPECT_EQ(famtest::print(operation(answer, "geoip.reload")),
              "{\"name\":\"geoip.reload\",\"owner\":\"signatures\",\"class\":\"control\",\"available\":true,\"reason\":null}");
    EXPECT_EQ(famtest::print(operation(answer, "map.list")),
              "{\"name\":\"map.list\",\"owner\":null,\"class\":\"read\",\"available\":false,\"reason\":\"owner_not_loaded\"}");
    EXPECT_EQ(famtest::print(operation(answer, "show version")),
              "{\"name\":\"show version\",\"owner\":\"engine\",\"class\":\"read\",\"available\":true,\"reason\":null}");
    EXPECT_EQ(famtest::print(operation(answer, "signatures ok")),
              "{\"name\":\"signatures ok\",\"owner\":\"signatures\",\"class\":\"control\",\"available\":true,\"reason\":null}");

    for (const char *feature : {"catalogue", "policy_publication", "map_upload"})
        EXPECT_EQ(member(answer, feature), "{\"available\":true,\"reason\":null}") << feature;
    for (const char *section : {"live", "history", "situations"})
        EXPECT_EQ(member(answer, section), "{\"available\":false,\"reason\":\"not_provided\"}") << section;
    cJSON_Delete(answer);
}

TEST_F(Capabilities, MissingBackendIdOnlyHoldsBackTheCatalogue)
{
    bundle("signatures", NV_API_FIXTURE_SIGNATURES);
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start_with_registry(), 0);
    cJSON *answer = assemble(binding(false));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(member(answer, "backend_id"), "null");
    EXPECT_EQ(member(answer, "backend_id_unavailable"), "\"missing\"");
    EXPECT_EQ(member(answer, "catalogue"), "{\"available\":false,\"reason\":\"backend_id_unavailable\"}");
    EXPECT_EQ(member(answer, "map_upload"), "{\"available\":true,\"reason\":null}");
    cJSON_Delete(answer);

    nv_api_route_binding b = binding(false);
    for (uint32_t state : {2u, 3u, 4u, 9u}) {
        b.backend_id_state = state;
        answer = assemble(b);
        const char *want[] = {"", "", "\"installer_token\"", "\"malformed\"", "\"wrong_type\""};
        EXPECT_EQ(member(answer, "backend_id_unavailable"), state < 5 ? want[state] : "\"malformed\"") << state;
        cJSON_Delete(answer);
    }
}

TEST_F(Capabilities, AnInactiveOwnerMakesItsFeaturesUnavailable)
{
    bundle("signatures", NV_API_FIXTURE_SIGNATURES);
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start_with_registry(), 0);
    nv_plugin_relationships relations{};
    int kind = 0;
    char error[128] = "";
    ASSERT_EQ(nv_plugin_runtime_set_enabled("signatures", 0, &relations, &kind, error, sizeof error), 0) << error;
    cJSON *answer = assemble(binding());
    ASSERT_NE(answer, nullptr);
    for (const char *feature : {"catalogue", "policy_publication", "map_upload"})
        EXPECT_EQ(member(answer, feature), "{\"available\":false,\"reason\":\"owner_inactive\"}") << feature;
    EXPECT_EQ(famtest::print(operation(answer, "geoip.reload")),
              "{\"name\":\"geoip.reload\",\"owner\":\"signatures\",\"class\":\"control\",\"available\":false,\"reason\":"
              "\"owner_inactive\"}");
    EXPECT_EQ(famtest::print(operation(answer, "show version")),
              "{\"name\":\"show version\",\"owner\":\"engine\",\"class\":\"read\",\"available\":true,\"reason\":null}");
    cJSON_Delete(answer);
}

TEST_F(Capabilities, WithoutControlAdmissionNothingIsAvailable)
{
    bundle("signatures", NV_API_FIXTURE_SIGNATURES);
    ASSERT_EQ(discover(), 0);
    /* the start-up steps short of telemetry start: no service is registered and control calls
     * are not admitted yet */
    ASSERT_EQ(nv_pcap_init(nullptr), 0);
    ASSERT_EQ(nv_plugin_runtime_activate_with_flow_table(nv_pcap_get_flow_table()), 0);
    ASSERT_EQ(nv_plugin_runtime_thread_init(0), 0);
    cJSON *answer = assemble(binding());
    nv_pcap_cleanup();
    ASSERT_NE(answer, nullptr);
    for (const char *feature : {"catalogue", "policy_publication", "map_upload"})
        EXPECT_EQ(member(answer, feature), "{\"available\":false,\"reason\":\"not_provided\"}") << feature;
    const cJSON *op;
    cJSON_ArrayForEach(op, cJSON_GetObjectItem(answer, "operations"))
    {
        const char *reason = cJSON_GetStringValue(cJSON_GetObjectItem(op, "reason"));
        const bool listed_only = cJSON_IsNull(cJSON_GetObjectItem(op, "owner"));
        EXPECT_STREQ(reason, listed_only ? "owner_not_loaded" : "control_unavailable") << famtest::print(op);
    }
    cJSON_Delete(answer);
}

TEST_F(Capabilities, PolicyPublicationNeedsAllFourServices)
{
    bundle("partial", NV_API_FIXTURE_PARTIAL);
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start_with_registry(), 0);
    cJSON *answer = assemble(binding());
    ASSERT_NE(answer, nullptr);
    /* status and publish are offered, rollback is not */
    EXPECT_EQ(member(answer, "policy_publication"), "{\"available\":false,\"reason\":\"not_provided\"}");
    EXPECT_EQ(member(answer, "catalogue"), "{\"available\":false,\"reason\":\"not_provided\"}");
    cJSON_Delete(answer);
}

TEST_F(Capabilities, ServiceCallsAndTheirFailures)
{
    bundle("signatures", NV_API_FIXTURE_SIGNATURES);
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start_with_registry(), 0);
    uint8_t request[80] = {'N', 'V', 'M', 'Q'}, answer[4096];
    nv_api_service_outcome out = nv_api_service_call(registry, "signatures.map.put", request, sizeof request, answer,
                                                     sizeof answer);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.length, 0u);

    out = nv_api_service_call(registry, "situations.pull", request, 24, answer, sizeof answer);
    EXPECT_EQ(out.result, -NV_ENOENT);
    nv_api_failure f = nv_api_service_failure(out.result, "the situations service failed");
    EXPECT_STREQ(f.code, "capability_unavailable");
    EXPECT_STREQ(f.reason, "not_provided");

    nv_plugin_relationships relations{};
    int kind = 0;
    char error[128] = "";
    ASSERT_EQ(nv_plugin_runtime_set_enabled("signatures", 0, &relations, &kind, error, sizeof error), 0) << error;
    out = nv_api_service_call(registry, "signatures.map.put", request, sizeof request, answer, sizeof answer);
    EXPECT_EQ(out.result, -NV_EAGAIN);
    EXPECT_STREQ(nv_api_service_failure(out.result, "m").reason, "owner_inactive");
}

const char *valid_provider(cJSON *section, void *)
{
    cJSON_AddNumberToObject(section, "streams", 2);
    cJSON_AddStringToObject(section, "mode", "mirror");
    return nullptr;
}
const char *reason_member_provider(cJSON *section, void *)
{
    cJSON_AddStringToObject(section, "reason", "mine");
    return nullptr;
}
const char *duplicate_provider(cJSON *section, void *)
{
    cJSON_AddNumberToObject(section, "streams", 1);
    cJSON_AddNumberToObject(section, "streams", 2);
    return nullptr;
}
const char *bad_reason_provider(cJSON *section, void *)
{
    cJSON_AddNumberToObject(section, "streams", 1);
    return "Not-Ready";
}
const char *unavailable_provider(cJSON *section, void *context)
{
    cJSON_AddStringToObject(section, "detail", static_cast<const char *>(context));
    return "no_queue";
}

TEST(CapabilityProviders, SectionsKeepTheirShapeOrReportProviderError)
{
    struct provider_case {
        nv_api_capability_provider fn;
        void *context;
        const char *section;
    } cases[] = {
        {nullptr, nullptr, "{\"available\":false,\"reason\":\"not_provided\"}"},
        {valid_provider, nullptr, "{\"available\":true,\"reason\":null,\"streams\":2,\"mode\":\"mirror\"}"},
        {unavailable_provider, const_cast<char *>("x"), "{\"available\":false,\"reason\":\"no_queue\",\"detail\":\"x\"}"},
        {reason_member_provider, nullptr, "{\"available\":false,\"reason\":\"provider_error\"}"},
        {duplicate_provider, nullptr, "{\"available\":false,\"reason\":\"provider_error\"}"},
        {bad_reason_provider, nullptr, "{\"available\":false,\"reason\":\"provider_error\"}"},
    };
    for (const provider_case &c : cases) {
        nv_api_capabilities_set_situations_provider(c.fn, c.context);
        cJSON *section = nv_api_capabilities_provider_section(NV_API_PROVIDER_SITUATIONS);
        EXPECT_EQ(famtest::print(section), c.section);
        cJSON_Delete(section);
    }
    nv_api_capabilities_set_situations_provider(nullptr, nullptr);
}

TEST_F(Capabilities, TheRouteAnswersThroughTheExecutor)
{
    bundle("signatures", NV_API_FIXTURE_SIGNATURES);
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start_with_registry(), 0);
    nv_api_route_binding b = binding();
    EXPECT_EQ(nv_api_capabilities_register(nullptr), EINVAL);
    ASSERT_EQ(nv_api_capabilities_register(&b), 0);
    famtest::Server server(false);
    apitest::Reply reply = server.get("/v1/capabilities");
    ASSERT_EQ(reply.status, 200) << reply.body;
    famtest::envelope env(reply.body);
    EXPECT_EQ(famtest::print(cJSON_GetObjectItem(env.data(), "catalogue")), "{\"available\":true,\"reason\":null}");
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(env.root, "engine_instance")),
                 cJSON_GetStringValue(cJSON_GetObjectItem(env.data(), "engine_instance")));
    EXPECT_EQ(famtest::print(cJSON_GetObjectItem(env.data(), "history")), "{\"available\":false,\"reason\":\"not_configured\"}");
}

} // namespace
