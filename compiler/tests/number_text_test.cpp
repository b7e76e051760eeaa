#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "frontend/text_helpers.h"

namespace {

nrc_expr integer(int64_t v) {
    nrc_expr e{};
    e.kind = NRC_EXPR_LITERAL;
    e.literal.kind = NRC_LITERAL_INTEGER;
    e.literal.integer = v;
    return e;
}

nrc_expr real(double v) {
    nrc_expr e{};
    e.kind = NRC_EXPR_LITERAL;
    e.literal.kind = NRC_LITERAL_FLOAT;
    e.literal.number = v;
    return e;
}

struct NumberText : ::testing::Test {
    nrc_ir arena{};
    nrc_diag diag{};
    ~NumberText() override {
        nrc_diag_clear(&diag);
        nrc_ir_clear(&arena);
    }
    std::string text(const nrc_expr &e) {
        const char *t = nrc_ir_number_text(&arena, &e, &diag);
        return t ? t : "<null>";
    }
};

TEST_F(NumberText, CanonicalForms) {
    EXPECT_EQ(text(integer(42)), "42");
    EXPECT_EQ(text(integer(std::numeric_limits<int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(text(real(2.5)), "2.5");
    EXPECT_EQ(text(real(3.0)), "3");
    EXPECT_EQ(text(real(-0.0)), "-0");
    EXPECT_EQ(text(real(1e21)), "1" + std::string(21, '0'));
    // The exact binary value, not the shortest round trip.
    EXPECT_EQ(text(real(0.1)), "0.1000000000000000055511151231257827021181583404541015625");
    // The smallest subnormal needs every one of the 1074 fraction digits.
    std::string tiny = text(real(std::numeric_limits<double>::denorm_min()));
    EXPECT_EQ(tiny.size(), 2u + 1074u);
    EXPECT_TRUE(tiny.starts_with("0.000")) << tiny;
    EXPECT_TRUE(tiny.ends_with("625")) << tiny;
    EXPECT_EQ(text(real(std::numeric_limits<double>::max())).size(), 309u);
    EXPECT_EQ(diag.message, nullptr);
}

TEST_F(NumberText, SourceTextWinsAsWritten) {
    nrc_expr e = real(0.5);
    e.text = "0.50";
    EXPECT_EQ(nrc_ir_number_text(&arena, &e, &diag), e.text);
}

TEST_F(NumberText, RefusalsCarryNoCodeAndKeepTheFirstError) {
    nrc_expr field{};
    field.kind = NRC_EXPR_FIELD;
    field.name = "flow.bytes";
    nrc_expr text_literal{};
    text_literal.kind = NRC_EXPR_LITERAL;
    text_literal.literal.kind = NRC_LITERAL_STRING;
    struct Case {
        const nrc_expr *expr;
        const char *message;
    };
    const nrc_expr nan = real(std::nan("")), inf = real(-INFINITY);
    const Case cases[] = {
        {&field, "internal: cannot render KV numeric literal"},
        {&text_literal, "internal: cannot render KV numeric literal"},
        {nullptr, "internal: cannot render KV numeric literal"},
        {&nan, "internal: non-finite validated KV literal"},
        {&inf, "internal: non-finite validated KV literal"},
    };
    for (const Case &c : cases) {
        nrc_diag_clear(&diag);
        EXPECT_EQ(nrc_ir_number_text(&arena, c.expr, &diag), nullptr);
        EXPECT_STREQ(diag.message, c.message);
        EXPECT_EQ(diag.code, nullptr);
        EXPECT_STREQ(diag.file, "<input>");
        EXPECT_EQ(diag.line, 1u);
    }
    EXPECT_EQ(nrc_ir_number_text(&arena, &field, &diag), nullptr);
    EXPECT_STREQ(diag.message, "internal: non-finite validated KV literal");
    EXPECT_EQ(nrc_ir_number_text(&arena, &field, nullptr), nullptr);
}

}  // namespace
