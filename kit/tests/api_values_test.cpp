// Requests, headers, the transport's two errors and untyped JSON values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "api/api_error.h"
#include "api/api_headers.h"
#include "api/api_json_value.h"
#include "api/api_request.h"
#include "base/json_writer.h"

using kit::APIConnectionError;
using kit::APIError;
using kit::APIHeaders;
using kit::APIJSONValue;
using kit::APIRequest;

TEST(APIRequestTarget, EncodesValuesOnly) {
    EXPECT_EQ(APIRequest::buildTarget("/v1/history/usage", {}), "/v1/history/usage");
    EXPECT_EQ(APIRequest::buildTarget("/v1/history/flows", {{"limit", "50"}, {"cursor", ""}}),
              "/v1/history/flows?limit=50&cursor=");
    EXPECT_EQ(APIRequest::buildTarget("/v1/x", {{"start", "2024-01-01T00:00:00Z"}, {"q", "a b+c/d%\xc3\xa9-._~"}}),
              "/v1/x?start=2024-01-01T00%3A00%3A00Z&q=a%20b%2Bc%2Fd%25%C3%A9-._~");
    EXPECT_EQ(APIRequest::buildTarget("/v1/x", {{"a", "1"}, {"a", "2"}}), "/v1/x?a=1&a=2");
    EXPECT_EQ(APIRequest::unreserved.size(), 66u);
}

TEST(APIRequestMethod, ExactNamesOnly) {
    EXPECT_EQ(APIRequest::methodNamed("DELETE"), APIRequest::Method::delete_);
    EXPECT_EQ(APIRequest::methodNamed("get"), std::nullopt);
    EXPECT_EQ(APIRequest::methodNamed("PATCH"), std::nullopt);
    EXPECT_EQ(APIRequest::rawValue(APIRequest::Method::put), "PUT");
}

TEST(APIRequestJSON, EncodesTheBodyOrBuildsNothing) {
    const APIRequest r =
        APIRequest::json(APIRequest::Method::post, "/v1/x",
                         APIJSONValue{APIJSONValue::Object{{"b", {std::int64_t(1)}}, {"a", {"t\"\n"}}}});
    EXPECT_EQ(r.body, "{\"a\":\"t\\\"\\n\",\"b\":1}");
    EXPECT_EQ(r.contentType, std::nullopt);
    EXPECT_TRUE(r.headers.empty());
    EXPECT_EQ(r.maxResponseBytes, 1048576);
    EXPECT_THROW(APIRequest::json(APIRequest::Method::post, "/v1/x", APIJSONValue{std::nan("")}),
                 kit::json::WriteError);
}

TEST(APIHeadersLookup, SubscriptAndSingle) {
    const APIHeaders h{{{"retry-after", "5"}, {"retry-after", "9"}, {"x-empty", ""}}};
    EXPECT_EQ(h["Retry-After"], "5");
    EXPECT_EQ(h.single("x-request-id"), std::nullopt);
    EXPECT_EQ(h.single("x-empty"), "");
    try {
        (void)h.single("retry-after");
        ADD_FAILURE() << "no error";
    } catch (const APIConnectionError &e) {
        EXPECT_EQ(e, APIConnectionError::malformed("The response repeats its retry-after header."));
    }
    EXPECT_NE(h, (APIHeaders{{{"retry-after", "9"}, {"retry-after", "5"}, {"x-empty", ""}}}));
}

TEST(APIErrors, DescriptionsAndEquality) {
    const APIError plain(404, "not_found", "", false, APIJSONValue{APIJSONValue::Object{}}, std::nullopt, "r", "e");
    EXPECT_EQ(plain.description(), "not_found: ");
    EXPECT_EQ(plain.operationCode(), std::nullopt);
    const APIError op(409, "conflict", "busy", true,
                      APIJSONValue{APIJSONValue::Object{{"operation_code", {"FLOW_SHARING_UNAVAILABLE"}},
                                                        {"reason", {std::int64_t(3)}}}},
                      0, "r", "e");
    EXPECT_EQ(op.description(), "FLOW_SHARING_UNAVAILABLE: busy");
    EXPECT_EQ(std::string(op.what()), op.description());
    EXPECT_EQ(op.reason(), std::nullopt);
    const APIError notObject(409, "c", "", false, APIJSONValue{"operation_code"}, std::nullopt, "r", "e");
    EXPECT_EQ(notObject.operationCode(), std::nullopt);
    const APIError zero(404, "not_found", "", false, APIJSONValue{APIJSONValue::Object{}}, 0, "r", "e");
    EXPECT_FALSE(plain == zero);
    EXPECT_TRUE(plain ==
                APIError(404, "not_found", "", false, APIJSONValue{APIJSONValue::Object{}}, std::nullopt, "r", "e"));

    EXPECT_EQ(APIConnectionError::updateRequired("M").description(), "Norvane needs an update: M");
    EXPECT_EQ(APIConnectionError::transport("timed out reading the response body").description(),
              "timed out reading the response body");
    EXPECT_EQ(APIConnectionError::malformed("x"), APIConnectionError::malformed("x"));
    EXPECT_FALSE(APIConnectionError::malformed("x") == APIConnectionError::transport("x"));
    EXPECT_FALSE(APIConnectionError::malformed("x") == APIConnectionError::malformed("y"));
}

TEST(APIJSONValueCases, ReadsLooksUpAndCompares) {
    const APIJSONValue v = APIJSONValue::parse(
        R"({"t":true,"i":1,"f":1.5,"s":"1","n":null,"a":[],"o":{},"big":18446744073709551616,"w":1.0})");
    EXPECT_EQ(v["t"], APIJSONValue{true});
    EXPECT_EQ(v["i"], APIJSONValue{std::int64_t(1)});
    EXPECT_EQ(v["f"], APIJSONValue{1.5});
    EXPECT_EQ(v["s"], APIJSONValue{"1"});
    EXPECT_TRUE(v["n"]->isNull());
    EXPECT_EQ(v["n"]->stringValue(), std::nullopt);
    EXPECT_EQ(v["a"], APIJSONValue{APIJSONValue::Array{}});
    EXPECT_EQ(v["o"], APIJSONValue{APIJSONValue::Object{}});
    EXPECT_NE(v["big"]->number(), nullptr);
    EXPECT_EQ(v["w"]->integerValue(), 1);
    EXPECT_EQ(v["missing"], std::nullopt);
    EXPECT_EQ(v["a"].value()["x"], std::nullopt);
    EXPECT_EQ(APIJSONValue{"x"}["x"], std::nullopt);
    // Strict mode for engine answers.
    EXPECT_THROW(APIJSONValue::parse("{a:1}"), kit::Error);
    EXPECT_THROW(APIJSONValue::parse("[1,]"), kit::Error);

    // Written and read again, an object keeps its members.
    EXPECT_EQ(APIJSONValue::parse(v.encode()), v);
    EXPECT_EQ(APIJSONValue::parse(R"({"b":1,"a":2})"), APIJSONValue::parse(R"({"a":2,"b":1})"));

    const double nan = std::nan("");
    EXPECT_FALSE(APIJSONValue{nan} == APIJSONValue{nan});
    EXPECT_FALSE(APIJSONValue{std::int64_t(1)} == APIJSONValue{1.0});
    EXPECT_TRUE(APIJSONValue{0.0} == APIJSONValue{-0.0});

    struct Case {
        APIJSONValue value;
        std::optional<std::int64_t> integer;
    } cases[] = {
        {{std::int64_t(-5)}, -5},
        {{42.0}, 42},
        {{-0.0}, 0},
        {{9.19e18}, std::int64_t(9.19e18)},
        {{42.5}, std::nullopt},
        {{9.2e18}, std::nullopt},
        {{-9.2e18}, std::nullopt},
        {{nan}, std::nullopt},
        {{std::numeric_limits<double>::infinity()}, std::nullopt},
        {{"42"}, std::nullopt},
        {{true}, std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(c.value.integerValue(), c.integer) << c.value.encode();
    EXPECT_THROW((void)APIJSONValue{std::numeric_limits<double>::infinity()}.encode(), kit::json::WriteError);
}
