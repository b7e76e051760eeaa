// Envelope decoding: the fixed order of the checks, the refusal's fields, Retry-After and media
// types, and a record type's data faults.
#include <gtest/gtest.h>

#include <functional>
#include <variant>

#include "api/api_connection.h"
#include "api/api_error.h"

using kit::APIBytes;
using kit::APIConnection;
using kit::APIConnectionError;
using kit::APIError;
using kit::APIHeaders;
using kit::APIJSONValue;

namespace {

const std::string kID = "0123456789abcdef0123456789abcdef";

// A record type with one required integer member.
struct Counter {
    std::int64_t count = 0;
    static constexpr std::string_view typeName = "Counter";
    static Counter decode(const kit::json5::Decoder &d) { return {d.requiredMember("count").decodeInt64()}; }
};

// An envelope body with the given members after request_id and engine_instance.
std::string body(const std::string &members, const std::string &requestID = kID,
                 const std::string &instance = "\"e1\"") {
    return "{\"request_id\":\"" + requestID + "\",\"engine_instance\":" + instance +
           (members.empty() ? "" : "," + members) + "}";
}

APIHeaders json(std::vector<APIHeaders::Field> more = {}) {
    APIHeaders h{{{"x-request-id", kID}, {"content-type", "application/json"}}};
    for (auto &f : more) h.fields.push_back(std::move(f));
    return h;
}

// What a decode ends in: the data's text, a malformed message, or the APIError.
using Outcome = std::variant<std::string, APIConnectionError, APIError>;

template <class T = APIJSONValue>
Outcome run(std::int64_t status, const APIHeaders &headers, const std::string &text, std::set<std::int64_t> success = {200}) {
    try {
        auto r = APIConnection::decode<T>(status, headers, APIBytes::copy(text), kID, success);
        if constexpr (std::is_same_v<T, APIJSONValue>) return r.data.encode();
        else return std::to_string(r.data.count);
    } catch (const APIConnectionError &e) {
        return e;
    } catch (const APIError &e) {
        return e;
    }
}

APIConnectionError malformed(std::string m) { return APIConnectionError::malformed(std::move(m)); }

std::string describe(const Outcome &o) {
    if (auto *s = std::get_if<std::string>(&o)) return "data " + *s;
    if (auto *e = std::get_if<APIConnectionError>(&o)) return "malformed? " + std::to_string(int(e->kind())) + " " + e->message();
    return "APIError " + std::get<APIError>(o).description();
}

APIError refusal(std::int64_t status, std::string code, std::string message = "", bool retryable = false,
                 APIJSONValue details = {APIJSONValue::Object{}}, std::optional<std::int64_t> retryAfter = {}) {
    return APIError(status, std::move(code), std::move(message), retryable, std::move(details), retryAfter, kID, "e1");
}

}  // namespace

TEST(EnvelopeDecoding, ChecksInTheirFixedOrder) {
    const std::string ok = body("\"data\":{\"a\":1}");
    struct Row {
        const char *name;
        std::int64_t status;
        APIHeaders headers;
        std::string body;
        std::set<std::int64_t> success;
        Outcome expected;
    };
    const std::string echo = " does not echo request " + kID + ".";
    const std::vector<Row> rows = {
        {"valid", 200, json(), ok, {200}, std::string("{\"a\":1}")},
        {"missing echo, before the body", 200, APIHeaders{{{"content-type", "text/plain"}}}, "", {200},
         malformed("HTTP 200 X-Request-ID (missing)" + echo)},
        {"upper-case echo", 200,
         APIHeaders{{{"x-request-id", "0123456789ABCDEF0123456789ABCDEF"}, {"content-type", "application/json"}}}, ok,
         {200}, malformed("HTTP 200 X-Request-ID 0123456789ABCDEF0123456789ABCDEF" + echo)},
        {"repeated echo wins over the echo check", 200, json({{"x-request-id", kID}}), ok, {200},
         malformed("The response repeats its x-request-id header.")},
        {"JSON with a parameter and capitals", 200,
         APIHeaders{{{"x-request-id", kID}, {"content-type", " Application/JSON ; charset=utf-8"}}}, ok, {200},
         std::string("{\"a\":1}")},
        {"text/plain", 200, APIHeaders{{{"x-request-id", kID}, {"content-type", "text/plain"}}}, ok, {200},
         malformed("HTTP 200 is not application/json.")},
        {"no content type", 200, APIHeaders{{{"x-request-id", kID}}}, ok, {200},
         malformed("HTTP 200 is not application/json.")},
        {"repeated content type", 200, json({{"content-type", "application/json"}}), ok, {200},
         malformed("The response repeats its content-type header.")},
        {"empty body", 200, json(), "", {200}, malformed("HTTP 200 body is not a /v1 envelope.")},
        {"array body", 200, json(), "[]", {200}, malformed("HTTP 200 body is not a /v1 envelope.")},
        {"no request_id", 500, json(), "{\"engine_instance\":\"e1\",\"error\":{\"code\":\"x\"}}", {200},
         malformed("HTTP 500 body is not a /v1 envelope.")},
        {"engine_instance missing", 200, json(), "{\"request_id\":\"" + kID + "\",\"data\":1}", {200},
         malformed("HTTP 200 body is not a /v1 envelope.")},
        {"error object without code", 500, json(), body("\"error\":{\"message\":\"m\"}"), {200},
         malformed("HTTP 500 body is not a /v1 envelope.")},
        {"error message of the wrong type", 500, json(), body("\"error\":{\"code\":\"x\",\"message\":3}"), {200},
         malformed("HTTP 500 body is not a /v1 envelope.")},
        {"request_id differs from the echo", 200, json(), body("\"data\":1", "ffffffffffffffffffffffffffffffff"), {200},
         malformed("request_id ffffffffffffffffffffffffffffffff does not match request " + kID + ".")},
        {"empty engine_instance", 200, json(), body("\"data\":1", kID, "\"\""), {200},
         malformed("HTTP 200 has no engine_instance.")},
        {"200 with data and error", 200, json(), body("\"data\":1,\"error\":{\"code\":\"x\"}"), {200},
         malformed("HTTP 200 must carry exactly one of data and error, matching its status.")},
        {"200 with data and a null error", 200, json(), body("\"data\":1,\"error\":null"), {200},
         malformed("HTTP 200 must carry exactly one of data and error, matching its status.")},
        {"200 with neither", 200, json(), body(""), {200},
         malformed("HTTP 200 must carry exactly one of data and error, matching its status.")},
        {"404 with data", 404, json(), body("\"data\":{\"a\":1}"), {404},
         malformed("HTTP 404 must carry exactly one of data and error, matching its status.")},
        {"302 with an error", 302, json(), body("\"error\":{\"code\":\"moved\"}"), {200}, refusal(302, "moved")},
        {"null error", 500, json(), body("\"error\":null"), {200}, malformed("HTTP 500 error object has no code.")},
        {"empty code", 500, json(), body("\"error\":{\"code\":\"\"}"), {200},
         malformed("HTTP 500 error object has no code.")},
        {"404 refusal with an empty success set", 404, json(), body("\"error\":{\"code\":\"not_found\"}"), {},
         refusal(404, "not_found")},
        {"404 refusal with 404 in the set", 404, json(), body("\"error\":{\"code\":\"not_found\"}"), {404},
         refusal(404, "not_found")},
        {"full refusal", 503, json({{"retry-after", "5"}}),
         body("\"error\":{\"code\":\"busy\",\"message\":\"later\",\"retryable\":true,\"details\":[1]}"), {200},
         refusal(503, "busy", "later", true, APIJSONValue{APIJSONValue::Array{APIJSONValue{std::int64_t(1)}}}, 5)},
        {"201 against {200}", 201, json(), ok, {200}, malformed("The route answered HTTP 201.")},
        {"empty success set", 200, json(), ok, {}, malformed("The route answered HTTP 200.")},
        {"null data is the null value", 200, json(), body("\"data\":null,\"extra\":true"), {200}, std::string("null")},
    };
    for (const Row &r : rows) {
        const Outcome got = run(r.status, r.headers, r.body, r.success);
        EXPECT_EQ(got.index(), r.expected.index()) << r.name << ": " << describe(got);
        if (got.index() != r.expected.index()) continue;
        EXPECT_TRUE(got == r.expected) << r.name << ": " << describe(got) << " expected " << describe(r.expected);
    }
}

TEST(EnvelopeDecoding, RecordTypeDataFaultsNameTheType) {
    EXPECT_EQ(std::get<std::string>(run<Counter>(200, json(), body("\"data\":{\"count\":4}"))), "4");
    const auto null = std::get<APIConnectionError>(run<Counter>(200, json(), body("\"data\":null")));
    EXPECT_EQ(null.message().rfind("HTTP 200 data does not match Counter: ", 0), 0u) << null.message();
    const auto wrong = std::get<APIConnectionError>(run<Counter>(200, json(), body("\"data\":{\"count\":\"x\"}")));
    EXPECT_NE(wrong.message().find("count"), std::string::npos) << wrong.message();
    // The data is read only after every envelope test.
    EXPECT_EQ(std::get<APIConnectionError>(run<Counter>(201, json(), body("\"data\":null"))),
              malformed("The route answered HTTP 201."));
}

TEST(EnvelopeDecoding, RetryAfterForms) {
    const std::string refused = body("\"error\":{\"code\":\"busy\"}");
    struct Row {
        std::vector<APIHeaders::Field> fields;
        std::optional<std::int64_t> expected;
    };
    const std::vector<Row> rows = {
        {{{"retry-after", " 7 "}}, 7},
        {{{"retry-after", "\t+3"}}, 3},
        {{{"retry-after", "0"}}, 0},
        {{{"retry-after", "-0"}}, 0},
        {{{"retry-after", "-1"}}, std::nullopt},
        {{{"retry-after", "1.5"}}, std::nullopt},
        {{{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}, std::nullopt},
        {{{"retry-after", "9223372036854775807"}}, INT64_MAX},
        {{{"retry-after", "9223372036854775808"}}, std::nullopt},
        {{{"retry-after", "99999999999999999999999"}}, std::nullopt},
        {{{"retry-after", "+"}}, std::nullopt},
        {{{"retry-after", "2"}, {"retry-after", "9"}}, 2},
        {{}, std::nullopt},
    };
    for (const Row &r : rows) {
        const Outcome got = run(429, json(r.fields), refused);
        ASSERT_TRUE(std::holds_alternative<APIError>(got)) << describe(got);
        EXPECT_EQ(std::get<APIError>(got).retryAfter(), r.expected) << (r.fields.empty() ? "" : r.fields[0].value);
    }
}

TEST(EnvelopeDecoding, MediaType) {
    EXPECT_EQ(APIConnection::mediaType(std::nullopt), std::nullopt);
    EXPECT_EQ(APIConnection::mediaType(""), std::nullopt);
    EXPECT_EQ(APIConnection::mediaType(";"), std::nullopt);
    EXPECT_EQ(APIConnection::mediaType("  "), "");
    EXPECT_EQ(APIConnection::mediaType(" \tApplication/JSON ;charset=utf-8"), "application/json");
    EXPECT_EQ(APIConnection::mediaType(";text/plain;x"), "text/plain");
}
