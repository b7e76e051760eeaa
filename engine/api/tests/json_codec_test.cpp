#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/api_json.h"

namespace {

int decode(const std::string &text, cJSON **tree = nullptr)
{
    cJSON *t = nullptr;
    int rc = nv_api_json_decode(text.data(), text.size(), &t);
    if (tree) *tree = t;
    else cJSON_Delete(t);
    return rc;
}

std::string nested(int levels)
{
    return std::string(size_t(levels), '[') + std::string(size_t(levels), ']');
}

TEST(JsonDecode, StatusOfEachInput)
{
    struct Case {
        std::string text;
        int status;
    } cases[] = {
        {"", NV_API_JSON_EMPTY},
        {"   ", NV_API_JSON_SYNTAX},
        {"{}", NV_API_JSON_OK},
        {"{}\n", NV_API_JSON_OK},
        {"{} x", NV_API_JSON_TRAILING},
        {std::string("{\"a\":\"b\0\"}", 10), NV_API_JSON_NUL},
        {"\"\\u0000\"", NV_API_JSON_NUL},
        {"\"\xC0\xAF\"", NV_API_JSON_UTF8},
        {"\"\xED\xA0\x80\"", NV_API_JSON_UTF8},
        {"\"\xF4\x90\x80\x80\"", NV_API_JSON_UTF8},
        {"\"\xE2\x82\"", NV_API_JSON_UTF8},
        {"\"\\udc00\"", NV_API_JSON_UTF8},
        {"\"\\ud83d x\"", NV_API_JSON_UTF8},
        {"\"\\ud83d\\ude00\"", NV_API_JSON_OK},
        {"\"\\x\"", NV_API_JSON_SYNTAX},
        {"\"a\tb\"", NV_API_JSON_SYNTAX},
        {"tru", NV_API_JSON_SYNTAX},
        {"True", NV_API_JSON_SYNTAX},
        {"nil", NV_API_JSON_SYNTAX},
        {"-0", NV_API_JSON_OK},
        {"0.5e-3", NV_API_JSON_OK},
        {"-", NV_API_JSON_NUMBER},
        {"01", NV_API_JSON_NUMBER},
        {".5", NV_API_JSON_NUMBER},
        {"+1", NV_API_JSON_NUMBER},
        {"1.", NV_API_JSON_NUMBER},
        {"1e", NV_API_JSON_NUMBER},
        {"1.2.3", NV_API_JSON_NUMBER},
        {"1e5e1", NV_API_JSON_NUMBER},
        {"NaN", NV_API_JSON_NUMBER},
        {"Infinity", NV_API_JSON_NUMBER},
        {"-Infinity", NV_API_JSON_NUMBER},
        {"1e400", NV_API_JSON_NUMBER},
        {"[" + std::string(62, '1') + "]", NV_API_JSON_OK},
        {"[" + std::string(64, '1') + "]", NV_API_JSON_NUMBER},
        {nested(16), NV_API_JSON_OK},
        {nested(17), NV_API_JSON_DEPTH},
        {"[1,]", NV_API_JSON_SYNTAX},
        {"[1 2]", NV_API_JSON_SYNTAX},
        {"{\"a\" 1}", NV_API_JSON_SYNTAX},
        {"{\"a\":1]", NV_API_JSON_SYNTAX},
        {"{1:2}", NV_API_JSON_SYNTAX},
        {"\f{}", NV_API_JSON_SYNTAX},
        {"{\"a\":1,\"a\":2}", NV_API_JSON_DUPLICATE},
        {"{\"a\":1,\"\\u0061\":2}", NV_API_JSON_DUPLICATE},
        {"{\"ab\":1,\"a\":2,\"b\":{\"a\":1}}", NV_API_JSON_OK},
        {"[{\"a\":1},{\"a\":1}]", NV_API_JSON_OK},
        {"{\"x\":{\"a\":1,\"b\":2},\"y\":{\"a\":1,\"c\":{\"c\":1},\"a\":2}}", NV_API_JSON_DUPLICATE},
    };
    for (const Case &c : cases) EXPECT_EQ(decode(c.text), c.status) << c.text;
}

TEST(JsonDecode, StringAndTokenLimits)
{
    std::string exact = "\"" + std::string(8192, 'x') + "\"";
    EXPECT_EQ(decode(exact), NV_API_JSON_OK);
    EXPECT_EQ(decode("\"" + std::string(8193, 'x') + "\""), NV_API_JSON_STRING_SIZE);
    /* escapes count as the bytes they stand for: 2,731 three-byte characters exceed 8,192 */
    std::string escaped = "\"";
    for (int i = 0; i < 2731; ++i) escaped += "\\u20ac";
    EXPECT_EQ(decode(escaped + "\""), NV_API_JSON_STRING_SIZE);
    EXPECT_EQ(decode("{\"" + std::string(8193, 'k') + "\":1}"), NV_API_JSON_STRING_SIZE);

    std::string big = "\"" + std::string(100000, 'y') + "\"";
    cJSON *t = nullptr;
    EXPECT_EQ(nv_api_json_decode_strings(big.data(), big.size(), 262144, &t), NV_API_JSON_OK);
    cJSON_Delete(t);

    auto array_of = [](int n) {
        std::string s = "[";
        for (int i = 0; i < n; ++i) s += i ? ",0" : "0";
        return s + "]";
    };
    EXPECT_EQ(decode(array_of(8191)), NV_API_JSON_OK);
    EXPECT_EQ(decode(array_of(8192)), NV_API_JSON_TOKENS);
}

TEST(JsonDecode, TreeHoldsDecodedValues)
{
    cJSON *t = nullptr;
    ASSERT_EQ(decode("{\"s\":\"\\ud83d\\ude00\",\"n\":-0}", &t), NV_API_JSON_OK);
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(t, "s")->valuestring, "\xF0\x9F\x98\x80");
    cJSON_Delete(t);
    EXPECT_STREQ(nv_api_json_status_message(10), "duplicate JSON member name");
    EXPECT_STREQ(nv_api_json_status_message(12), "invalid JSON");
    EXPECT_STREQ(nv_api_json_status_message(-1), "invalid JSON");
}

TEST(JsonDecode, OnlyKeys)
{
    cJSON *t = nullptr;
    ASSERT_EQ(decode("{\"a\":1,\"z\":2,\"y\":3}", &t), 0);
    const char *allowed[] = {"a", "b", nullptr};
    const char *bad = nullptr;
    EXPECT_FALSE(nv_api_json_only_keys(t, allowed, &bad));
    EXPECT_STREQ(bad, "z");
    const char *all[] = {"a", "y", "z", nullptr};
    EXPECT_TRUE(nv_api_json_only_keys(t, all, &bad));
    cJSON_Delete(t);
    cJSON *empty = cJSON_CreateObject();
    EXPECT_TRUE(nv_api_json_only_keys(empty, allowed, nullptr));
    cJSON_Delete(empty);
    cJSON *array = cJSON_CreateArray();
    EXPECT_FALSE(nv_api_json_only_keys(array, allowed, nullptr));
    cJSON_Delete(array);
}

TEST(JsonU64, FormatAndParse)
{
    char buf[21];
    EXPECT_EQ(nv_api_u64_format(0, buf), 1u);
    EXPECT_STREQ(buf, "0");
    EXPECT_EQ(nv_api_u64_format(UINT64_MAX, buf), 20u);
    EXPECT_STREQ(buf, "18446744073709551615");

    uint64_t v = 1;
    EXPECT_TRUE(nv_api_u64_parse("0", &v));
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(nv_api_u64_parse("18446744073709551615", &v));
    EXPECT_EQ(v, UINT64_MAX);
    for (const char *bad : {"", "00", "01", "+1", "-1", "18446744073709551616", "12a", " 1"})
        EXPECT_FALSE(nv_api_u64_parse(bad, &v)) << bad;

    cJSON *o = cJSON_CreateObject();
    ASSERT_NE(nv_api_json_add_u64(o, "n", UINT64_MAX), nullptr);
    EXPECT_STREQ(cJSON_GetObjectItem(o, "n")->valuestring, "18446744073709551615");
    cJSON_Delete(o);
}

struct Scan {
    bool ok;
    std::vector<nv_api_json_span> spans;
    size_t consumed;
};

Scan scan(const std::string &text, std::vector<const char *> names)
{
    Scan s;
    s.spans.resize(names.size());
    const char *cursor = text.data();
    s.ok = nv_api_json_scan_object(&cursor, text.data() + text.size(), text.data(), names.data(),
                                   s.spans.data(), names.size());
    s.consumed = size_t(cursor - text.data());
    return s;
}

TEST(JsonScan, FindsOnlyTopLevelMembers)
{
    std::string text = R"({"a":{"b":1,"c":[{"b":2}]}, "b" : [1, {"x":"}"}] ,"s":"q\"t"} tail)";
    Scan s = scan(text, {"b", "s", "missing"});
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(text.substr(s.spans[0].offset, s.spans[0].length), R"([1, {"x":"}"}])");
    EXPECT_EQ(text.substr(s.spans[1].offset, s.spans[1].length), R"("q\"t")");
    EXPECT_EQ(s.spans[2].length, 0u);
    EXPECT_EQ(text.substr(s.consumed), " tail");
    EXPECT_TRUE(nv_api_json_span_is(text.data(), s.spans[1].offset, s.spans[1].length, "\"q\\\"t\""));

    char *decoded = nv_api_json_span_decode(text.data(), s.spans[1].offset, s.spans[1].length);
    ASSERT_NE(decoded, nullptr);
    EXPECT_STREQ(decoded, "q\"t");
    free(decoded);
}

TEST(JsonScan, Refusals)
{
    EXPECT_FALSE(scan(R"({"b":1,"b":2})", {"b"}).ok);
    EXPECT_TRUE(scan(R"({"b":1,"b":2})", {"a"}).ok); /* an unwanted repeat is not looked at */
    EXPECT_FALSE(scan(R"( {"b":1})", {"b"}).ok);
    EXPECT_FALSE(scan(R"({"b":[1,}]})", {"b"}).ok);
    EXPECT_FALSE(scan(R"({"b":[1})", {"b"}).ok);
    EXPECT_FALSE(scan(R"({"b":tru})", {"b"}).ok);
    EXPECT_FALSE(scan(R"({"b":01})", {"b"}).ok);
    EXPECT_FALSE(scan(R"({"b":"\ud800"})", {"b"}).ok);
    EXPECT_FALSE(scan("{\"b\":\"\x01\"}", {"b"}).ok);
    EXPECT_FALSE(scan(R"({"b":{"x" 1}})", {"b"}).ok);
    EXPECT_FALSE(scan(R"({"b":1)", {"b"}).ok);
    EXPECT_TRUE(scan(R"({})", {"b"}).ok);
    std::string deep = "{\"b\":" + std::string(1025, '[') + std::string(1025, ']') + "}";
    EXPECT_FALSE(scan(deep, {"b"}).ok);
    std::string ok_deep = "{\"b\":" + std::string(1024, '[') + std::string(1024, ']') + "}";
    EXPECT_TRUE(scan(ok_deep, {"b"}).ok);
}

TEST(JsonScan, SpanDecode)
{
    std::string s = R"("a\n\u00e9\ud83d\ude00\/")";
    char *d = nv_api_json_span_decode(s.data(), 0, s.size());
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, "a\n\xC3\xA9\xF0\x9F\x98\x80/");
    free(d);
    d = nv_api_json_span_decode("\"\"", 0, 2);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, "");
    free(d);
    EXPECT_EQ(nv_api_json_span_decode("\"", 0, 1), nullptr);
    EXPECT_EQ(nv_api_json_span_decode("12", 0, 2), nullptr);
    std::string nul = R"("a\u0000")";
    EXPECT_EQ(nv_api_json_span_decode(nul.data(), 0, nul.size()), nullptr);
}

} // namespace
