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
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", /* 2, 3 and 4 bytes */
        "\xED\x9F\xBF\xEE\x80\x80", /* around the surrogates */
        "\xF4\x8F\xBF\xBF", /* U+10FFFF */
        "\xEF\xBF\xBD", /* U+FFFD itself */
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
        {"a\x80z", "a" + R + "z"}, /* stray continuation */
        {"\x80\xBF", R + R}, /* each stray byte alone */
        {"\xC0\xAF", R + R}, /* overlong lead bytes never start */
        {"\xE0\x80\xAF", R + R + R}, /* overlong three-byte form */
        {"\xED\xA0\x80", R + R + R}, /* surrogate */
        {"\xF4\x90\x80\x80", R + R + R + R}, /* above U+10FFFF */
        {"\xF5\xFF", R + R},
        {"\xE2\x82", R}, /* cut at the end: one subpart */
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

} /* namespace */

TEST(Utf8Codec, EncodeAndDecodeRoundTripAtEveryLengthBoundary) {
    struct row {
        uint32_t cp;
        size_t length;
    };
    const row rows[] = {{0x00, 1},   {0x41, 1},   {0x7F, 1},   {0x80, 2},   {0x7FF, 2},   {0x800, 3},
                        {0xD7FF, 3}, {0xE000, 3}, {0xFFFD, 3}, {0xFFFF, 3}, {0x10000, 4}, {0x10FFFF, 4}};
    for (const row &r : rows) {
        char bytes[4];
        ASSERT_EQ(utf8_encode(r.cp, bytes), r.length) << std::hex << r.cp;
        const auto *u = reinterpret_cast<const unsigned char *>(bytes);
        const utf8_step step = utf8_next(u, r.length);
        EXPECT_TRUE(step.well_formed) << std::hex << r.cp;
        EXPECT_EQ(step.length, r.length) << std::hex << r.cp;
        EXPECT_EQ(utf8_decode(u, step.length), r.cp) << std::hex << r.cp;
    }
    char bytes[4];
    EXPECT_EQ(std::string(bytes, utf8_encode(0xFFFD, bytes)), std::string(kUtf8Replacement));
}
