#include <gtest/gtest.h>

#include <string>

#include "frontend/text_helpers.h"
#include "frontend/utf8.h"

namespace {

using namespace std::string_literals;

struct TextTest : ::testing::Test {
    nrc_ir arena{};
    nrc_diag diag{};
    nrc_semantics state{nullptr, nullptr, &arena, &diag};
    ~TextTest() override {
        nrc_diag_clear(&diag);
        nrc_ir_clear(&arena);
    }
    std::string quote(const std::string &bytes) {
        char *q = nrc_ir_quote_n(&arena, bytes.data(), bytes.size(), &diag);
        return q ? q : "<null>";
    }
    std::string lower(const std::string &bytes) {
        size_t n = 0;
        char *l = nrc_ir_lower_n(&arena, bytes.data(), bytes.size(), &n, &diag);
        return l ? std::string(l, n) : "<null>";
    }
};

TEST(DecodeRune, StrictUtf8) {
    struct Case {
        std::string bytes;
        uint32_t cp;
        size_t width;
    };
    const Case cases[] = {
        {"A", 'A', 1},
        {"\xC2\xA0", 0xA0, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\xEF\xBF\xBD", 0xFFFD, 3},        // a real U+FFFD is three bytes wide
        {"\xC0\xAF", 0xFFFD, 1},            // overlong lead bytes
        {"\xC1\xBF", 0xFFFD, 1},
        {"\xE0\x9F\xBF", 0xFFFD, 1},        // overlong 3-byte
        {"\xED\xA0\x80", 0xFFFD, 1},        // surrogate
        {"\xF0\x8F\xBF\xBF", 0xFFFD, 1},    // overlong 4-byte
        {"\xF4\x90\x80\x80", 0xFFFD, 1},    // above U+10FFFF
        {"\xF5\x80\x80\x80", 0xFFFD, 1},
        {"\x80", 0xFFFD, 1},                // lone continuation
        {"\xE2\x82", 0xFFFD, 1},            // truncated
        {"\xE2\x28\xA1", 0xFFFD, 1},        // bad continuation
        {"", 0xFFFD, 0},
    };
    for (const Case &c : cases) {
        uint32_t cp = 0;
        size_t width = 99;
        ASSERT_EQ(nrc_semantics_decode_rune(c.bytes.data(), c.bytes.size(), &cp, &width), 1);
        EXPECT_EQ(cp, c.cp) << testing::PrintToString(c.bytes);
        EXPECT_EQ(width, c.width) << testing::PrintToString(c.bytes);
    }
    uint32_t cp;
    size_t width;
    EXPECT_EQ(nrc_semantics_decode_rune("a", 1, nullptr, &width), 0);
    EXPECT_EQ(nrc_semantics_decode_rune("a", 1, &cp, nullptr), 0);
    EXPECT_EQ(nrc_semantics_decode_rune(nullptr, 1, &cp, &width), 0);
    EXPECT_EQ(nrc_semantics_decode_rune(nullptr, 0, &cp, &width), 1);
    EXPECT_EQ(nrc_semantics_decode_rune("a", size_t{1} << 63, &cp, &width), 0);
}

TEST_F(TextTest, QuotingEscapesEverythingThatIsNotAPrintableCharacter) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"a\"\xFF\t\xC2\xA0", R"("a\"\xff\t\u00a0")"},
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},       // U+1F600, category So
        {"\xC2\x85", R"("\u0085")"},
        {"\xEE\x80\x80", R"("\ue000")"},                    // private use
        {"\xF4\x8F\xBF\xBD", R"("\U0010fffd")"},
        {"\x7F", R"("\x7f")"},
        {"\xC0\xAF", R"("\xc0\xaf")"},                      // overlong
        {"\xED\xA0\x80", R"("\xed\xa0\x80")"},              // surrogate
        {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},               // a real U+FFFD is printable
        {"\a\b\t\n\v\f\r", R"("\a\b\t\n\v\f\r")"},
        {"\x01\x1B"s + '\0', R"("\x01\x1b\x00")"},
        {"back\\slash", R"("back\\slash")"},
        {"\xE2\x80\xA8 \xE3\x80\x80", R"("\u2028 \u3000")"},  // only U+0020 among spaces
        {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\""},
        {"", R"("")"},
    };
    for (const Case &c : cases) EXPECT_EQ(quote(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(diag.message, nullptr);
}

TEST_F(TextTest, WorstCaseQuotingFitsTheSizedBuffer) {
    std::string in(1000, '\x01');
    EXPECT_EQ(quote(in).size(), 4 * in.size() + 2);
}

TEST_F(TextTest, QuotingAndLowerCasingRefuseBadArguments) {
    EXPECT_EQ(nrc_ir_quote_n(&arena, nullptr, 3, &diag), nullptr);
    EXPECT_STREQ(diag.message, "NULL string with nonzero length");
    EXPECT_STREQ(diag.code, "E_INTERNAL");
    EXPECT_STREQ(diag.file, "<input>");

    // The first error wins.
    EXPECT_EQ(nrc_ir_quote_n(&arena, "x", size_t{1} << 62, &diag), nullptr);
    EXPECT_STREQ(diag.message, "NULL string with nonzero length");

    nrc_diag_clear(&diag);
    EXPECT_EQ(nrc_ir_quote_n(&arena, "x", size_t{1} << 62, &diag), nullptr);
    EXPECT_STREQ(diag.message, "out of memory");
    nrc_diag_clear(&diag);
    EXPECT_EQ(nrc_ir_lower_n(&arena, "x", kNrcLowerMax + 1, nullptr, &diag), nullptr);
    EXPECT_STREQ(diag.message, "out of memory");
    nrc_diag_clear(&diag);
    EXPECT_EQ(nrc_ir_lower_n(&arena, nullptr, 1, nullptr, &diag), nullptr);
    EXPECT_STREQ(diag.message, "NULL string with nonzero length");

    // With no diagnostic the failure is silent; an empty input is fine.
    EXPECT_EQ(nrc_ir_quote_n(&arena, nullptr, 3, nullptr), nullptr);
    EXPECT_STREQ(nrc_ir_quote_n(&arena, nullptr, 0, nullptr), "\"\"");
    EXPECT_STREQ(nrc_semantics_quote(&state, nullptr), "\"\"");
}

TEST_F(TextTest, LowerCasing) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"\xC3\x80\xC3\x89", "\xC3\xA0\xC3\xA9"},   // U+00C0 U+00C9
        {"\xC4\xB0", "i"},                          // U+0130: simple mapping only, shorter
        {"\xE2\x84\xA6", "\xCF\x89"},               // U+2126 OHM SIGN -> U+03C9
        {"\xC8\xBA", "\xE2\xB1\xA5"},               // U+023A -> U+2C65, longer
        {"\x80", "\xEF\xBF\xBD"},                   // invalid byte -> U+FFFD
        {"\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x83"},   // no final-sigma rule
        {"MiXeD.Box", "mixed.box"},
        {"a\0B"s, "a\0b"s},
    };
    for (const Case &c : cases) EXPECT_EQ(lower(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_STREQ(nrc_semantics_lower(&state, "ABC"), "abc");
    EXPECT_STREQ(nrc_semantics_lower(&state, nullptr), "");
}

TEST(TrimSpace, StripsWhiteSpaceOnly) {
    struct Case {
        std::string in;
        size_t start, length;
    };
    const Case cases[] = {
        {"\xE3\x80\x80" "ab\xC2\xA0", 3, 2},        // U+3000 ab U+00A0
        {" \x0B ", 3, 0},                           // all white space: empty at the end
        {"", 0, 0},
        {"\xC2\x85x\xE2\x80\xA9", 2, 1},            // U+0085, U+2029
        {"\x80 ", 0, 1},                            // an invalid byte is not space
        {" a b ", 1, 3},
        {"\xE2\x80\x8B" "a", 0, 4},                 // U+200B is not White_Space
    };
    for (const Case &c : cases) {
        nrc_span span{};
        ASSERT_EQ(nrc_semantics_trim_space(c.in.data(), c.in.size(), &span), 1);
        EXPECT_EQ(span.start, c.in.data() + c.start) << testing::PrintToString(c.in);
        EXPECT_EQ(span.length, c.length) << testing::PrintToString(c.in);
    }
    nrc_span span{};
    EXPECT_EQ(nrc_semantics_trim_space(nullptr, 0, &span), 1);
    EXPECT_EQ(span.start, nullptr);
    EXPECT_EQ(nrc_semantics_trim_space("a", 1, nullptr), 0);
    EXPECT_EQ(nrc_semantics_trim_space(nullptr, 1, &span), 0);
    EXPECT_EQ(nrc_semantics_trim_space("a", size_t{1} << 63, &span), 0);
}

TEST_F(TextTest, HostNames) {
    struct Case {
        const char *in;
        const char *out;      // null when refused
        const char *message;  // the refusal
    };
    const Case cases[] = {
        {" Media.BOX. ", "media.box", nullptr},
        {"media.box..", "media.box.", nullptr},
        {"\xE3\x80\x80\xC3\x89x.local\xC2\xA0", "\xC3\xA9x.local", nullptr},
        {"host_1:8080", "host_1:8080", nullptr},  // nothing beyond the listed checks
        {"a..b", nullptr, "hostname \"a..b\" is malformed"},
        {".box", nullptr, "hostname \".box\" is malformed"},
        {"a b", nullptr, "hostname \"a b\" contains whitespace"},
        {"A\tB", nullptr, "hostname \"a\\tb\" contains whitespace"},
        {" \t\xE3\x80\x80 ", nullptr, "hostname cannot be empty"},
        {".", nullptr, "hostname cannot be empty"},
        {nullptr, nullptr, "hostname cannot be empty"},
    };
    const uint64_t position = uint64_t{9} << 32 | 4;  // line 4, column 9
    for (const Case &c : cases) {
        nrc_diag_clear(&diag);
        const char *out = "unset";
        int ok = nrc_semantics_hostname(&state, "hosts.nrb", position, c.in, &out);
        if (c.out) {
            EXPECT_EQ(ok, 1) << c.in;
            EXPECT_STREQ(out, c.out);
            EXPECT_EQ(diag.message, nullptr);
        } else {
            EXPECT_EQ(ok, 0) << (c.in ? c.in : "(null)");
            EXPECT_EQ(out, nullptr);
            EXPECT_STREQ(diag.message, c.message);
            EXPECT_EQ(diag.code, nullptr);
            EXPECT_STREQ(diag.file, "hosts.nrb");
            EXPECT_EQ(diag.line, 4u);
            EXPECT_EQ(diag.column, 9u);
        }
    }
    // An error already held stays.
    nrc_diag_set(&diag, "first.nrb", 1, 2, "E_DECL", "first");
    EXPECT_EQ(nrc_semantics_hostname(&state, "hosts.nrb", position, "a..b", nullptr), 0);
    EXPECT_STREQ(diag.message, "first");
}

}  // namespace
