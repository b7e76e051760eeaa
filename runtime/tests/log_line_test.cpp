#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "config/log_line.h"

TEST(LogLine, TimestampHasFixedShape) {
    char buf[24];
    _nv_log_timestamp(buf);
    EXPECT_EQ(std::strlen(buf), 23u);
    EXPECT_TRUE(std::regex_match(buf, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})"))) << buf;
}

TEST(LogLine, LineFormatAndDebugSwitch) {
    testing::internal::CaptureStderr();
    nv_log_line("ERR", "engine", "Config %s contains %s", "x", "y");
    NV_LOG_DEBUG("engine", "hidden");
    g_nv_debug = 1;
    NV_LOG_DEBUG("engine", "shown");
    g_nv_debug = 0;
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(out, std::regex(R"(\[[^\]]{23}\] ERR engine: Config x contains y\n)"
                                                 R"(\[[^\]]{23}\] DEBUG engine: shown\n)")))
        << out;
}
