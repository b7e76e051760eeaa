/* The live section of the capabilities answer over real bundles of the services test plug-in:
 * all seven services, none, and an inactive owner. */
#include <gtest/gtest.h>

#include <string>

#include "api/capabilities/api_capabilities.h"
#include "family_server.h"
#include "telemetry_test_support.h"

namespace {

class LiveCapability : public telemetry_test::TelemetryHost {
protected:
    void TearDown() override
    {
        nv_api_capabilities_set_live_provider(nullptr, nullptr);
        TelemetryHost::TearDown();
    }

    /* The section's availability and reason, with its vocabulary checked on the way. */
    std::string state()
    {
        nv_api_route_binding b{};
        b.telemetry = registry;
        nv_api_capabilities_set_live_provider(nv_api_live_capability, &b);
        cJSON *s = nv_api_capabilities_provider_section(NV_API_PROVIDER_LIVE);
        EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(s, "fields")), 20);
        EXPECT_EQ(famtest::print(cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(s, "columns"), 30)),
                  "\"score_4_lowered_flows\"");
        EXPECT_EQ(famtest::print(cJSON_GetObjectItemCaseSensitive(s, "operations")),
                  "[\"eq\",\"neq\",\"contains\",\"not_contains\",\"gt\",\"lt\"]");
        EXPECT_EQ(famtest::print(cJSON_GetObjectItemCaseSensitive(s, "limits")),
                  "{\"min_cadence_ms\":250,\"max_cadence_ms\":30000,\"max_rows\":500,\"max_path_rows\":4000,"
                  "\"max_path\":12,\"max_filters\":32,\"max_filter_value_bytes\":4096,\"max_request_bytes\":16384,"
                  "\"list_flows_page_max\":500,\"max_streams\":0}");
        std::string text = famtest::print(cJSON_GetObjectItemCaseSensitive(s, "available")) + " " +
                           famtest::print(cJSON_GetObjectItemCaseSensitive(s, "reason"));
        cJSON_Delete(s);
        return text;
    }
};

TEST_F(LiveCapability, AllSevenServicesOfAnActiveOwner)
{
    bundle("live", NV_API_FIXTURE_LIVE);
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start_with_registry(), 0);
    EXPECT_EQ(state(), "true null");
}

TEST_F(LiveCapability, NoLiveModule)
{
    bundle("signatures", NV_API_FIXTURE_SIGNATURES);
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start_with_registry(), 0);
    EXPECT_EQ(state(), "false \"not_provided\"");
}

TEST_F(LiveCapability, InactiveOwner)
{
    bundle("live", NV_API_FIXTURE_LIVE);
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start_with_registry(), 0);
    nv_plugin_relationships relations{};
    int kind = 0;
    char error[128] = "";
    ASSERT_EQ(nv_plugin_runtime_set_enabled("live", 0, &relations, &kind, error, sizeof error), 0) << error;
    EXPECT_EQ(state(), "false \"owner_inactive\"");
}

} // namespace
