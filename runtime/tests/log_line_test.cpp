#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/log_line.h"
#include "support/text_shape.h"

TEST(LogLine, TimestampHasFixedShape) {
    char buf[24];
    _nv_log_timestamp(buf);
    EXPECT_EQ(std::strlen(buf), 23u);
    EXPECT_TRUE(nvtest::matches_shape(buf, "####-##-## ##:##:##.###")) << buf;
}

TEST(LogLine, LineFormatAndDebugSwitch) {
    testing::internal::CaptureStderr();
    nv_log_line("ERR", "engine", "Config %s contains %s", "x", "y");
    NV_LOG_DEBUG("engine", "hidden");
    g_nv_debug = 1;
    NV_LOG_DEBUG("engine", "shown");
    g_nv_debug = 0;
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(nvtest::matches_shape(out, "[####-##-## ##:##:##.###] ERR engine: Config x contains y\n"
                                           "[####-##-## ##:##:##.###] DEBUG engine: shown\n"))
        << out;
}
