#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/anchors.h"

namespace {

nrc_norm_test hex(const char *op, const char *text) {
    nrc_norm_test t{};
    t.name = op;
    t.text = text;
    return t;
}

nrc_norm_test exact(const int64_t *value) {
    nrc_norm_test t{};
    t.name = "byte_exact";
    t.byte = value;
    return t;
}

nrc_norm_test in(const std::vector<int64_t> &values) {
    nrc_norm_test t{};
    t.name = "byte_in";
    t.byte_count = values.size();
    t.bytes = values.data();
    return t;
}

nrc_norm_step step(const std::vector<nrc_norm_test> &tests) {
    nrc_norm_step s{};
    s.test_count = tests.size();
    s.tests = tests.data();
    return s;
}

struct Anchors : ::testing::Test {
    nrc_ir arena{};
    nrc_diag diag{};
    nrc_anchor *out = nullptr;
    bool strong = false;
    ~Anchors() override {
        nrc_diag_clear(&diag);
        nrc_ir_clear(&arena);
    }
    // The anchor text of a single step with these tests.
    std::string pick(const std::vector<nrc_norm_test> &tests) {
        nrc_norm_step s = step(tests);
        if (!nrc_ir_anchors(&arena, &s, 1, 0, &out, &strong, &diag)) return "<failed>";
        return out[0].anchor;
    }
};

TEST_F(Anchors, BestCandidatePerStep) {
    const int64_t seven = 7, big = 256, negative = -1;
    const std::vector<int64_t> nine_three{9, 3}, mixed{300, 0x41}, five{1, 2, 3, 4, 5}, none{};
    const std::vector<int64_t> negatives{-1, -2};
    struct Case {
        std::vector<nrc_norm_test> tests;
        const char *anchor;
    };
    const Case cases[] = {
        {{hex("equals_hex", "0a0B"), exact(&seven)}, "0A0B"},
        {{hex("bytes_at", "abcd"), hex("bytes_at", "0123")}, "0123"},   // equal length: smaller bytes
        {{hex("suffix_hex", "0123"), hex("bytes_at", "abcdef")}, "ABCDEF"},
        {{in(nine_three)}, "03"},
        {{in(mixed)}, "41"},                  // values above 255 are skipped
        {{in(five)}, ""},                     // more than four values offer nothing
        {{in(none)}, ""},
        {{exact(&seven)}, "07"},
        {{exact(&big)}, ""},
        {{exact(nullptr)}, ""},               // absent value
        {{exact(&negative)}, ""},             // not a byte
        {{in(negatives)}, ""},
        {{hex("bytes_at", "abc")}, ""},       // odd length
        {{hex("bytes_at", "zz")}, ""},
        {{hex("bytes_at", "")}, ""},
        {{hex("bytes_at", nullptr)}, ""},
        {{hex("byte_range", "abcd"), hex(nullptr, "abcd")}, ""},  // other kinds offer nothing
        {{}, ""},
    };
    for (const Case &c : cases) EXPECT_EQ(pick(c.tests), c.anchor);
    EXPECT_EQ(diag.message, nullptr);
}

TEST_F(Anchors, RolesStrengthAndFlag) {
    std::vector<nrc_norm_test> four{hex("bytes_at", "00112233")}, three{hex("bytes_at", "001122")}, empty{};
    std::vector<nrc_norm_step> steps{step(three), step(four), step(empty)};

    ASSERT_EQ(nrc_ir_anchors(&arena, steps.data(), steps.size(), 0, &out, &strong, &diag), 1);
    struct Expect {
        const char *anchor, *role, *strength;
    };
    const Expect expected[] = {{"001122", "SEED", "weak"}, {"00112233", "ADVANCE", "strong"}, {"", "ADVANCE", "none"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i].index, i);
        EXPECT_STREQ(out[i].anchor, expected[i].anchor);
        EXPECT_STREQ(out[i].role, expected[i].role);
        EXPECT_STREQ(out[i].strength, expected[i].strength);
    }
    EXPECT_TRUE(strong);

    // A larger minimum makes the 4-byte anchor weak too; a minimum of 3 makes both strong.
    ASSERT_EQ(nrc_ir_anchors(&arena, steps.data(), steps.size(), 5, &out, &strong, &diag), 1);
    EXPECT_STREQ(out[1].strength, "weak");
    EXPECT_FALSE(strong);
    ASSERT_EQ(nrc_ir_anchors(&arena, steps.data(), steps.size(), 3, &out, &strong, &diag), 1);
    EXPECT_STREQ(out[0].strength, "strong");

    strong = true;
    ASSERT_EQ(nrc_ir_anchors(&arena, nullptr, 0, 0, &out, &strong, &diag), 1);
    EXPECT_NE(out, nullptr);
    EXPECT_FALSE(strong);
}

TEST_F(Anchors, Failures) {
    nrc_norm_step no_tests{};
    no_tests.test_count = 2;
    nrc_norm_test no_values{};
    no_values.name = "byte_in";
    no_values.byte_count = 3;
    nrc_norm_step bad_in = step({});
    bad_in.test_count = 1;
    bad_in.tests = &no_values;
    bool flag;
    struct Case {
        nrc_ir *arena;
        const nrc_norm_step *steps;
        size_t count;
        nrc_anchor **out;
        bool *flag;
        const char *message;
    };
    const Case cases[] = {
        {nullptr, &no_tests, 0, &out, &flag, "invalid anchor extraction arguments"},
        {&arena, nullptr, 1, &out, &flag, "invalid anchor extraction arguments"},
        {&arena, nullptr, 0, nullptr, &flag, "invalid anchor extraction arguments"},
        {&arena, nullptr, 0, &out, nullptr, "invalid anchor extraction arguments"},
        {&arena, &no_tests, size_t{1} << 59, &out, &flag, "out of memory"},
        {&arena, &no_tests, 1, &out, &flag, "invalid anchor test array"},
        {&arena, &bad_in, 1, &out, &flag, "invalid anchor byte_in values"},
    };
    for (const Case &c : cases) {
        nrc_diag_clear(&diag);
        EXPECT_EQ(nrc_ir_anchors(c.arena, c.steps, c.count, 4, c.out, c.flag, &diag), 0) << c.message;
        EXPECT_STREQ(diag.message, c.message);
        EXPECT_STREQ(diag.code, "E_INTERNAL");
        EXPECT_STREQ(diag.file, "<input>");
    }

    // A diagnostic that already holds a code (even without a message) stops it at once.
    nrc_diag_clear(&diag);
    diag.code = "E_LOWER";
    out = nullptr;
    nrc_norm_step fine = step({});
    EXPECT_EQ(nrc_ir_anchors(&arena, &fine, 1, 4, &out, &flag, &diag), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(diag.message, nullptr);
}

}  // namespace
