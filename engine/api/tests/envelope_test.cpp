#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/api_envelope.h"

namespace {

struct Buffer {
    std::vector<char> text;
    nv_api_output out;
    explicit Buffer(size_t limit, size_t capacity = 0) : text(capacity ? capacity : limit + 8, 'x')
    {
        out = nv_api_output{text.data(), text.size(), limit, 99};
    }
    std::string str() const { return std::string(out.text, out.length); }
};

const char *kId = "req-1";

TEST(Envelope, SuccessAndErrorShapes)
{
    const char *inst = nv_api_engine_instance();
    ASSERT_NE(inst, nullptr);
    ASSERT_TRUE(nv_api_token_valid(inst));
    EXPECT_EQ(inst, nv_api_engine_instance());

    Buffer b(16384);
    cJSON *data = cJSON_CreateObject();
    cJSON_AddNumberToObject(data, "n", 1);
    ASSERT_EQ(nv_api_json_success(&b.out, kId, inst, data), 0);
    EXPECT_EQ(b.str(), std::string("{\"request_id\":\"req-1\",\"engine_instance\":\"") + inst +
                           "\",\"data\":{\"n\":1}}");
    EXPECT_EQ(cJSON_GetObjectItem(data, "n")->valueint, 1); /* data stays the caller's */
    cJSON_Delete(data);

    ASSERT_EQ(nv_api_json_error(&b.out, kId, inst, "busy", "full", true, nullptr), 0);
    EXPECT_NE(b.str().find("\"error\":{\"code\":\"busy\",\"message\":\"full\",\"retryable\":true,"
                           "\"details\":{}}}"),
              std::string::npos);

    cJSON *details = cJSON_CreateObject();
    cJSON_AddStringToObject(details, "reason", "r");
    ASSERT_EQ(nv_api_json_error(&b.out, kId, inst, "revision_conflict", "", false, details), 0);
    EXPECT_NE(b.str().find("\"retryable\":false,\"details\":{\"reason\":\"r\"}"), std::string::npos);
    cJSON_Delete(details);
}

TEST(Envelope, Refusals)
{
    const char *inst = nv_api_engine_instance();
    Buffer b(1024);
    cJSON *data = cJSON_CreateTrue();
    std::string id64(64, '~'), id65(65, 'a');
    EXPECT_EQ(nv_api_json_success(&b.out, id64.c_str(), inst, data), 0);
    for (const char *bad : {id65.c_str(), "", "a\tb", "a\x7f"}) {
        EXPECT_EQ(nv_api_json_success(&b.out, bad, inst, data), EINVAL);
        EXPECT_EQ(b.out.length, 0u);
        EXPECT_EQ(b.text[0], '\0');
    }
    EXPECT_EQ(nv_api_json_success(&b.out, kId, "ABCDEF0123456789abcdef0123456789", data), EINVAL);
    EXPECT_EQ(nv_api_json_success(&b.out, kId, inst, nullptr), EINVAL);
    EXPECT_EQ(nv_api_json_error(&b.out, kId, inst, "no_such_code", "m", false, nullptr), EINVAL);
    EXPECT_EQ(nv_api_json_error(&b.out, kId, inst, "busy", nullptr, true, nullptr), EINVAL);
    cJSON *array = cJSON_CreateArray();
    EXPECT_EQ(nv_api_json_error(&b.out, kId, inst, "busy", "m", true, array), EINVAL);
    cJSON_Delete(array);

    Buffer narrow(1024, 1030);
    EXPECT_EQ(nv_api_json_success(&narrow.out, kId, inst, data), EINVAL);
    nv_api_output missing{nullptr, 100, 10, 0};
    EXPECT_EQ(nv_api_json_success(&missing, kId, inst, data), EINVAL);

    cJSON *bad = cJSON_CreateString("\xC3\x28");
    EXPECT_EQ(nv_api_json_success(&b.out, kId, inst, bad), EILSEQ);
    EXPECT_EQ(b.out.length, 0u);
    cJSON_Delete(bad);
    cJSON_Delete(data);
}

TEST(Envelope, LimitIsExact)
{
    const char *inst = nv_api_engine_instance();
    Buffer probe(16384);
    cJSON *s = cJSON_CreateString("");
    ASSERT_EQ(nv_api_json_success(&probe.out, kId, inst, s), 0);
    size_t overhead = probe.out.length;
    cJSON_Delete(s);

    std::string fill(16384 - overhead, 'a');
    s = cJSON_CreateString(fill.c_str());
    Buffer exact(16384);
    EXPECT_EQ(nv_api_json_success(&exact.out, kId, inst, s), 0);
    EXPECT_EQ(exact.out.length, 16384u);
    cJSON_Delete(s);
    fill += 'a';
    s = cJSON_CreateString(fill.c_str());
    EXPECT_EQ(nv_api_json_success(&exact.out, kId, inst, s), EMSGSIZE);
    EXPECT_EQ(exact.out.length, 0u);
    cJSON_Delete(s);
}

TEST(Envelope, TableAndTokens)
{
    EXPECT_EQ(nv_api_error_code_count, 34u);
    size_t retryable = 0;
    for (size_t i = 0; i < nv_api_error_code_count; ++i) retryable += nv_api_error_codes[i].retryable;
    EXPECT_EQ(retryable, 2u);
    EXPECT_EQ(nv_api_error_code_find("busy")->status, 429);
    EXPECT_EQ(nv_api_error_code_find("deadline_exceeded")->status, 504);
    EXPECT_EQ(nv_api_error_code_find("Busy"), nullptr);
    EXPECT_EQ(nv_api_error_code_find(nullptr), nullptr);

    char a[33], b[33];
    ASSERT_EQ(nv_api_random_token(a), 0);
    ASSERT_EQ(nv_api_random_token(b), 0);
    EXPECT_TRUE(nv_api_token_valid(a));
    EXPECT_STRNE(a, b);
    EXPECT_FALSE(nv_api_token_valid("0123456789abcdef0123456789abcde"));
    EXPECT_FALSE(nv_api_token_valid("0123456789abcdef0123456789abcdef0"));
}

} // namespace
