#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/utf8.h"

namespace {

const std::string R = "\xEF\xBF\xBD";

std::string repaired(const std::string &in) {
    std::string out(utf8_repaired_length(in.data(), in.size()) + 1, '\0');
    const size_t n = utf8_repair(in.data(), in.size(), out.data(), out.size());
    out.resize(n);
    return out;
}

TEST(Utf8Repair, WellFormedTextIsUnchanged) {
    const std::string cases[] = {
        "",
        "plain ascii with \x01 control and \x7f",
        std::string("nul\0inside", 10),
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",   /* 2, 3 and 4 bytes */
        "\xED\x9F\xBF\xEE\x80\x80",                    /* around the surrogates */
        "\xF4\x8F\xBF\xBF",                            /* U+10FFFF */
        "\xEF\xBF\xBD",                                /* U+FFFD itself */
    };
    for (const std::string &text : cases) {
        EXPECT_TRUE(utf8_is_well_formed(text.data(), text.size())) << text;
        EXPECT_EQ(repaired(text), text);
    }
}

TEST(Utf8Repair, EachMaximalIllFormedSubpartBecomesOneReplacement) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a\x80z", "a" + R + "z"},                          /* stray continuation */
        {"\x80\xBF", R + R},                                /* each stray byte alone */
        {"\xC0\xAF", R + R},                                /* overlong lead bytes never start */
        {"\xE0\x80\xAF", R + R + R},                        /* overlong three-byte form */
        {"\xED\xA0\x80", R + R + R},                        /* surrogate */
        {"\xF4\x90\x80\x80", R + R + R + R},                /* above U+10FFFF */
        {"\xF5\xFF", R + R},
        {"\xE2\x82", R},                                    /* cut at the end: one subpart */
        {"\xF0\x9F\x98", R},
        {"\xE2\x82z\xF0\x9F\x98\x80", R + "z\xF0\x9F\x98\x80"}, /* cut before valid text */
        {"\xF1\x80\x80\x41", R + "A"},
        {"host\xC3", "host" + R},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(utf8_is_well_formed(c.in.data(), c.in.size()));
        EXPECT_EQ(repaired(c.in), c.out);
        EXPECT_EQ(utf8_repaired_length(c.in.data(), c.in.size()), c.out.size());
    }
}

TEST(Utf8Repair, RandomBytesAlwaysComeOutWellFormed) {
    std::mt19937 rng(20261217);
    std::uniform_int_distribution<int> byte(0, 255), len(0, 40);
    for (int round = 0; round < 20000; ++round) {
        std::string in(len(rng), '\0');
        for (char &c : in) c = static_cast<char>(byte(rng) < 128 ? byte(rng) & 0x7F : byte(rng) | 0x80);
        const std::string out = repaired(in);
        ASSERT_TRUE(utf8_is_well_formed(out.data(), out.size()));
        if (utf8_is_well_formed(in.data(), in.size())) {
            ASSERT_EQ(out, in);
        }
    }
}

TEST(Utf8Repair, CutOutputKeepsWholeCharactersAndReportsFullLength) {
    const std::string in = "ab\xE2\x82\xAC\xFF"; /* a b EURO bad */
    char out[5];
    /* "ab" and the 3-byte euro sign need 5 bytes, plus the terminator: only "ab" fits. */
    EXPECT_EQ(utf8_repair(in.data(), in.size(), out, sizeof out), 8u);
    EXPECT_STREQ(out, "ab");
    char room[6];
    EXPECT_EQ(utf8_repair(in.data(), in.size(), room, sizeof room), 8u);
    EXPECT_STREQ(room, "ab\xE2\x82\xAC");
    EXPECT_EQ(utf8_repair(in.data(), in.size(), nullptr, 0), 8u);
}

}  // namespace
