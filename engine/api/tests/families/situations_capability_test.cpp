/* The situations section of the capabilities answer over real bundles of the services test
 * plug-in: both services, the pull service alone, an inactive owner, no plug-in at all. */
#include <gtest/gtest.h>

#include <string>

#include "api/capabilities/api_capabilities.h"
#include "family_server.h"
#include "telemetry_test_support.h"

namespace {

const char kLimits[] = "\"limits\":{\"max_ack_ids\":256,\"max_situation_bytes\":16384,\"poll_ms\":500}";

class SituationsCapability : public telemetry_test::TelemetryHost {
protected:
    void TearDown() override
    {
        nv_api_capabilities_set_situations_provider(nullptr, nullptr);
        TelemetryHost::TearDown();
    }

    std::string section()
    {
        nv_api_route_binding b{};
        b.telemetry = registry;
        nv_api_capabilities_set_situations_provider(nv_api_situations_capability, &b);
        cJSON *s = nv_api_capabilities_provider_section(NV_API_PROVIDER_SITUATIONS);
        std::string text = famtest::print(s);
        cJSON_Delete(s);
        return text;
    }
};

TEST_F(SituationsCapability, BothServicesOfAnActiveOwner)
{
    bundle("situations", NV_API_FIXTURE_SITUATIONS);
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start_with_registry(), 0);
    EXPECT_EQ(section(), std::string("{\"available\":true,\"reason\":null,") + kLimits + "}");
}

TEST_F(SituationsCapability, EachMissingOrInactiveServiceHasItsReason)
{
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start_with_registry(), 0);
    EXPECT_EQ(section(), std::string("{\"available\":false,\"reason\":\"not_provided\",") + kLimits + "}");
    stop();

    bundle("situations", NV_API_FIXTURE_SITUATIONS_PULL);
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start_with_registry(), 0);
    EXPECT_EQ(section(), std::string("{\"available\":false,\"reason\":\"not_provided\",") + kLimits + "}")
        << "the acknowledgement service is missing";
}

TEST_F(SituationsCapability, InactiveOwner)
{
    bundle("situations", NV_API_FIXTURE_SITUATIONS);
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start_with_registry(), 0);
    nv_plugin_relationships relations{};
    int kind = 0;
    char error[128] = "";
    ASSERT_EQ(nv_plugin_runtime_set_enabled("situations", 0, &relations, &kind, error, sizeof error), 0) << error;
    EXPECT_EQ(section(), std::string("{\"available\":false,\"reason\":\"owner_inactive\",") + kLimits + "}");
}

} // namespace
