/* The store's JSON check and member reader, and the usage bucket rule. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nv/nv_parquet_schema.h"

namespace {

TEST(ParquetJson, ValidatorAcceptsAndRefuses) {
    struct {
        std::string text;
        int valid;
    } cases[] = {
        {" {\"a\":[1, -2.5e+3, \"x\\u00e9\\n\"]}\t\n", 1},
        {"\"caf\xC3\xA9\"", 1},
        {"null", 1},
        {"01", 0}, /* leading zero */
        {"1.", 0}, /* ends in a point */
        {"{\"a\":1,}", 0}, /* trailing comma */
        {"\"\\q\"", 0}, /* unknown escape */
        {"\"\xC0\"", 0}, /* lone 0xC0 */
        {"\"a\x01\"", 0}, /* control byte in a string */
        {"", 0},
        {"   ", 0},
        {"1 2", 0},
        {"{1:2}", 0},
        {"tru", 0},
        {std::string(128, '[') + std::string(128, ']'), 1},
        {std::string(129, '[') + std::string(129, ']'), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(nv_parquet_json_valid(c.text.data(), c.text.size()), c.valid) << c.text.substr(0, 40);
}

TEST(ParquetJson, StringMember) {
    char buf[64];
    struct {
        std::string text;
        size_t size;
        int result;
        std::string value;
    } cases[] = {
        {"{\"application_id\":\"com.example.app\"}", 64, 15, "com.example.app"},
        {"{\"application_id\":5}", 64, -1, ""},
        {"{}", 64, -1, ""},
        {"[1]", 64, -1, ""},
        {" {\"x\":{\"application_id\":\"inner\"},\"application_id\":\"outer\"}", 64, 5, "outer"},
        {"{\"k\":\"a\\\"b\\u00e9\\ud83d\\ude00\"}", 64, 9, "a\"b\xC3\xA9\xF0\x9F\x98\x80"},
        {"{\"k\":\"\\udc00\"}", 64, -1, ""}, /* lone low surrogate */
        {"{\"k\":\"\\ud83dx\"}", 64, -1, ""}, /* high surrogate without its pair */
        {"{\"k\":\"abcdef\"}", 6, -1, ""}, /* no room for the terminator */
        {"{\"k\":\"abcdef\"}", 7, 6, "abcdef"},
        {"{\"a\":1 \"k\":\"v\"}", 64, -1, ""}, /* missing comma before the match */
    };
    for (const auto &c : cases) {
        std::memset(buf, 'z', sizeof buf);
        const char *key = c.text.find("application_id") != std::string::npos ? "application_id" : "k";
        EXPECT_EQ(nv_parquet_json_string_member(c.text.data(), c.text.size(), key, buf, c.size), c.result) << c.text;
        EXPECT_EQ(std::string(buf), c.value) << c.text;
    }
}

TEST(ParquetUsage, BucketsCountInTheQuarterThatEnds) {
    EXPECT_EQ(nv_parquet_usage_bucket(0), 0u);
    EXPECT_EQ(nv_parquet_usage_bucket(900000), 0u);
    EXPECT_EQ(nv_parquet_usage_bucket(900001), 900000u);
    EXPECT_EQ(nv_parquet_usage_bucket(1800000), 900000u);
    nv_parquet_usage_counters c{};
    nv_parquet_usage_add_record(&c, 10, 20, 1, 2, "NEW", 3);
    nv_parquet_usage_add_record(&c, 5, 5, 1, 1, "NEWS", 4);
    EXPECT_EQ(c.bytes_in, 15u);
    EXPECT_EQ(c.pkts_out, 3u);
    EXPECT_EQ(c.flows_started, 1);
    EXPECT_EQ(c.records, 2);
}

} /* namespace */
