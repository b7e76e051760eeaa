// Normalised packet steps: directions, owned copies and boxes, and the anchor picker
// reading a normalised step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/anchors.h"
#include "frontend/norm_step.h"

namespace {

TEST(NormStep, Directions) {
    nrc_ir arena{};
    nrc_semantics state{nullptr, nullptr, &arena, nullptr};
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"client", "client_to_server"}, {"C2S", "client_to_server"}, {"server", "server_to_client"},
        {"s2c", "server_to_client"},    {"ANY", ""},                 {"Bidirectional", ""},
        {"Sideways", "sideways"},
    };
    for (const auto &[in, want] : cases) {
        const char *out = nullptr;
        ASSERT_TRUE(nrc::semantics::step_direction(&state, in, &out));
        EXPECT_STREQ(out, want) << in;
    }
    nrc_ir_clear(&arena);
}

TEST(NormStep, CopiesAndBoxesThenAnchors) {
    int64_t values[] = {0x16, 0x17};
    nrc_length_range length{10, 20};
    nrc_step_capture capture{"sid", 4, 8};
    nrc_step_test tests[3] = {};
    tests[0].name = "byte_exact";
    tests[0].offset = 0;
    tests[0].byte = 0x16;
    tests[1].name = "byte_in";
    tests[1].offset = 1;
    tests[1].byte_count = 2;
    tests[1].bytes = values;
    tests[2].name = "byte_range";
    tests[2].low = 1;
    tests[2].high = 9;
    nrc_step lowered{};
    lowered.direction = "client";
    lowered.packet_length = &length;
    lowered.test_count = 3;
    lowered.tests = tests;
    lowered.capture_count = 1;
    lowered.captures = &capture;
    lowered.confirm_with = "tls";

    nrc_ir arena{};
    nrc_semantics state{nullptr, nullptr, &arena, nullptr};
    nrc_norm_step step{};
    ASSERT_TRUE(nrc::semantics::step(&state, &lowered, &step));
    values[0] = 0;  // the normalised step owns its copies
    length.maximum = 0;
    EXPECT_STREQ(step.direction, "client_to_server");
    ASSERT_NE(step.packet_len, nullptr);
    EXPECT_EQ(step.packet_len->maximum, 20);
    EXPECT_EQ(step.payload_len, nullptr);
    ASSERT_EQ(step.test_count, 3u);
    ASSERT_NE(step.tests[0].byte, nullptr);
    EXPECT_EQ(*step.tests[0].byte, 0x16);
    EXPECT_EQ(step.tests[1].byte, nullptr);
    EXPECT_EQ(step.tests[1].bytes[0], 0x16);
    EXPECT_EQ(*step.tests[2].low, 1);
    EXPECT_EQ(*step.tests[2].high, 9);
    EXPECT_EQ(step.capture_count, 1u);
    EXPECT_STREQ(step.confirm_with, "tls");

    nrc_anchor *anchors = nullptr;
    bool strong = false;
    ASSERT_EQ(nrc_ir_anchors(&arena, &step, 1, 1, &anchors, &strong, nullptr), 1);
    EXPECT_STREQ(anchors[0].anchor, "16");
    nrc_ir_clear(&arena);
}

}  // namespace
