#include <gtest/gtest.h>

#include <string>

#include "nv/nv_config_diag.h"

TEST(ConfigDiag, CapturesAtMostEightAndCutsLongValues) {
    nv_config_diagnostics diag;
    nv_config_diag_add("ignored", 1, "no capture yet");
    nv_config_diag_capture(&diag);
    EXPECT_EQ(diag.count, 0u);

    std::string long_path(128, 'p');
    nv_config_diag_add(long_path.c_str(), 3, std::string(300, 'm').c_str());
    nv_config_diag_add(std::string(127, 'q').c_str(), 0, "kept path");
    nv_config_diag_add("x", 0, nullptr);
    for (int i = 0; i < 8; i++) nv_config_diag_errorf("flow_table.max_flows", "problem %d", i);
    nv_config_diag_capture(nullptr);
    nv_config_diag_add("after", 0, "ignored again");

    ASSERT_EQ(diag.count, 8u);
    EXPECT_STREQ(diag.entries[0].path, "");
    EXPECT_EQ(diag.entries[0].line, 3u);
    EXPECT_EQ(std::string(diag.entries[0].message), std::string(255, 'm'));
    EXPECT_EQ(std::string(diag.entries[1].path), std::string(127, 'q'));
    EXPECT_STREQ(diag.entries[2].path, "flow_table.max_flows");
    EXPECT_STREQ(diag.entries[2].message, "problem 0");
    EXPECT_STREQ(diag.entries[7].message, "problem 5");
}
