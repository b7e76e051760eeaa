#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/jsonw.h"
#include "flowlog/field_json_key.h"

namespace {

std::string escaped(const std::string &in, size_t cap = 256) {
    std::string buf(cap, 'X');
    jsonw w;
    jsonw_init(&w, buf.data(), buf.size());
    jsonw_append_escaped_bytes(&w, in.data(), in.size());
    EXPECT_EQ(std::strlen(buf.c_str()), w.len);
    return std::string(buf.c_str());
}

TEST(Jsonw, EscapesAsJsonAndRepairsIllFormedText) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"a\tb\nc\rd", "\"a\\tb\\nc\\rd\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {std::string("\x01\x1f\0", 3), "\"\\u0001\\u001f\\u0000\""},
        {"\x7f/caf\xC3\xA9", "\"\x7f/caf\xC3\xA9\""},
        {"bad\xC3\"\xFF", "\"bad\xEF\xBF\xBD\\\"\xEF\xBF\xBD\""},
    };
    for (const Case &c : cases) EXPECT_EQ(escaped(c.in), c.out) << c.in;
}

TEST(Jsonw, OverflowKeepsWholeEscapesAndCharactersAndStaysTerminated) {
    /* Capacity 8 holds 7 characters: the quote, "ab", then the 6-byte escape does not fit. */
    EXPECT_EQ(escaped("ab\x01", 8), "\"ab");
    EXPECT_EQ(escaped("ab\xE2\x82\xAC", 5), "\"ab"); /* the euro sign is not split */

    char buf[8];
    jsonw w;
    jsonw_init(&w, buf, sizeof buf);
    jsonw_appendf(&w, "%s", "0123456789");
    EXPECT_TRUE(w.overflow);
    EXPECT_STREQ(buf, "0123456"); /* cut at capacity - 1 */
    EXPECT_EQ(w.len, 7u);

    jsonw_init(&w, buf, sizeof buf);
    jsonw_append_raw(&w, "abc");
    jsonw_append_raw(&w, "defgh");
    EXPECT_TRUE(w.overflow);
    EXPECT_STREQ(buf, "abcdefg");
    jsonw_truncate(&w, 3);
    EXPECT_STREQ(buf, "abc");

    jsonw_init(&w, nullptr, 0);
    jsonw_append_raw(&w, "x");
    EXPECT_TRUE(w.overflow);
}

TEST(FieldKeySpec, ReadsBothForms) {
    field_json_key s;
    ASSERT_TRUE(flowlog_parse_json_key("tls.sni", &s));
    EXPECT_TRUE(s.has_sub);
    EXPECT_STREQ(s.sub, "tls");
    EXPECT_STREQ(s.member, "sni");

    ASSERT_TRUE(flowlog_parse_json_key("cipher|hex32|other|when_u8:flow.inspection.tls.state=1,3", &s));
    EXPECT_STREQ(s.key, "cipher");
    EXPECT_FALSE(s.has_sub);
    EXPECT_TRUE(s.hex32);
    ASSERT_TRUE(s.has_when);
    EXPECT_EQ(s.when_field, fnv1a32("flow.inspection.tls.state", 25));
    EXPECT_STREQ(s.when_list, "1,3");

    ASSERT_TRUE(flowlog_parse_json_key("tls__version__hex32__when_u8_0000abcd_1_3", &s));
    EXPECT_TRUE(s.has_sub);
    EXPECT_STREQ(s.sub, "tls");
    EXPECT_STREQ(s.member, "version");
    EXPECT_TRUE(s.hex32);
    EXPECT_EQ(s.when_field, 0xabcdu);
    EXPECT_STREQ(s.when_list, "1,3");

    ASSERT_TRUE(flowlog_parse_json_key("a.b.c", &s)); /* only the first dot splits */
    EXPECT_STREQ(s.member, "b.c");
}

TEST(FieldKeySpec, RefusesMalformedSpecifications) {
    const std::string k64(64, 'k'), m32(32, 'm');
    const std::string bad[] = {
        "",
        "|hex32",
        k64,
        "tls." + m32,
        ".sni",
        "x|when_u8:=1",
        "x|when_u8:flow.a=",
        "x|when_u8:flow.a",
        "a__b__c", /* a second member segment */
        "a____b", /* empty segment */
        "a__when_u8_0000abc_1", /* seven hex digits */
        "a__when_u8_0000abcd1",
        "a__when_u8_0000abcd_",
        "a__" + m32,
        std::string(64, 'a') + "__b",
    };
    for (const std::string &spec : bad) {
        field_json_key s;
        EXPECT_FALSE(flowlog_parse_json_key(spec.c_str(), &s)) << spec;
    }
}

TEST(FieldKeySpec, WhenListMatchesWholeNumbersOnly) {
    EXPECT_TRUE(flowlog_when_list_has("1,3", 3));
    EXPECT_FALSE(flowlog_when_list_has("1,3", 2));
    EXPECT_FALSE(flowlog_when_list_has("13", 1));
    EXPECT_FALSE(flowlog_when_list_has("1x,3y", 1));
    EXPECT_TRUE(flowlog_when_list_has("x,,255", 255));
    EXPECT_FALSE(flowlog_when_list_has("", 0));
}

} /* namespace */
