/* The route module's entry points around one process's API service: argument checks, one start
 * per process, reload and stop without a service, and the status link to the telemetry registry. */
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "api/api_routes.h"
#include "nv/nv_telemetry.h"

namespace {

struct Dir {
    std::string path;
    Dir()
    {
        std::string tmpl = std::string(NV_API_TEST_DIR) + "/routes-XXXXXX";
        path = mkdtemp(tmpl.data()) ? tmpl : "";
    }
    ~Dir() { system(("rm -rf " + path).c_str()); }
};

TEST(RouteModule, OneServicePerProcessFromStartToStop)
{
    Dir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string config = dir.path + "/config.jsonc";
    std::ofstream(config) << "{\"api\": {\"enabled\": false}}";
    nv_telemetry *telemetry = nv_telemetry_init_headless();
    nv_telemetry *other = nv_telemetry_init_headless();
    ASSERT_NE(telemetry, nullptr);

    testing::internal::CaptureStderr();
    EXPECT_EQ(nv_api_routes_reload(), ENODEV);
    nv_api_routes_stop();
    EXPECT_EQ(nv_api_routes_wake_fd(), -1);
    nv_api_routes_poll();
    EXPECT_EQ(nv_api_routes_start(nullptr, nullptr, nullptr, config.c_str()), EINVAL);
    EXPECT_EQ(nv_api_routes_start(telemetry, nullptr, nullptr, nullptr), EINVAL);
    ASSERT_EQ(nv_api_routes_start(telemetry, nullptr, nullptr, config.c_str()), 0);
    EXPECT_NE(nv_api_routes_service(), nullptr);
    EXPECT_EQ(nv_api_routes_start(telemetry, nullptr, nullptr, config.c_str()), EALREADY);
    EXPECT_EQ(nv_api_routes_start(other, nullptr, nullptr, config.c_str()), EINVAL)
        << "routes stay registered for the first registry";
    EXPECT_EQ(nv_api_routes_reload(), 0);
    std::ofstream(config) << "{\"api\": ";
    EXPECT_EQ(nv_api_routes_reload(), EINVAL);
    nv_api_routes_stop();
    EXPECT_EQ(nv_api_routes_service(), nullptr);
    EXPECT_EQ(nv_api_routes_reload(), ENODEV);
    std::string log = testing::internal::GetCapturedStderr();

    EXPECT_NE(log.find("WARNING api: HTTP API reload skipped: the API service is not running"), std::string::npos);
    EXPECT_NE(log.find("INFO api: HTTP API start: generation 1 active, API disabled by configuration"),
              std::string::npos);
    EXPECT_NE(log.find("INFO api: HTTP API reload: generation 2 active, API disabled by configuration"),
              std::string::npos);
    EXPECT_NE(log.find("WARNING api: HTTP API reload rejected: reload rejected: api config: engine configuration "
                       "unreadable or invalid JSONC (active generation 2, local disabled, https disabled)"),
              std::string::npos);
    EXPECT_NE(log.find("INFO api: HTTP API stopped"), std::string::npos);
    nv_telemetry_cleanup(other);
    nv_telemetry_cleanup(telemetry);
}

} // namespace
