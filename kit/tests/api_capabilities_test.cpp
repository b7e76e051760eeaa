// Capabilities: the version gate before anything else, the feature gate, strict members, the
// lenient history and limits, and operation lookup.
#include <gtest/gtest.h>

#include "api/api_capabilities.h"
#include "api/api_connection.h"
#include "api/api_error.h"

using kit::APICapabilities;
using kit::APIConnectionError;

namespace {

const std::string kRest =
    "\"engine_instance\":\"e1\",\"operations\":[],\"catalogue\":{\"available\":true},"
    "\"policy_publication\":{\"available\":false,\"reason\":\"no plug-in\"},\"live\":{\"available\":true}";

std::string document(const std::string &members, const std::string &rest = kRest) {
    return "{\"api_version\":1,\"required_features\":[]," + members + (members.empty() ? "" : ",") + rest + "}";
}

APICapabilities read(const std::string &text) {
    const kit::json5::Value v = kit::json5::parse(text, kit::json5::Syntax::strict);
    return APICapabilities::decode(kit::json5::Decoder(v));
}

// The refusal's message, or "" when decoding failed otherwise, or "ok".
std::string gate(const std::string &text) {
    try {
        read(text);
        return "ok";
    } catch (const APIConnectionError &e) {
        EXPECT_EQ(e.kind(), APIConnectionError::Kind::updateRequired);
        return e.message();
    } catch (const kit::json5::DecodeError &) {
        return "";
    }
}

}  // namespace

TEST(APICapabilities, Gates) {
    EXPECT_EQ(gate("{\"api_version\":2,\"required_features\":[]}"),
              "nv-dpi speaks API version 2; this app speaks version 1.");
    EXPECT_EQ(gate("{\"api_version\":-3,\"required_features\":[\"a\"]}"),
              "nv-dpi speaks API version -3; this app speaks version 1.");
    EXPECT_EQ(gate("{\"api_version\":1,\"required_features\":[\"b\",\"a\",\"b\"]}"),
              "nv-dpi requires features this app does not understand: b, a, b.");
    EXPECT_EQ(gate("{\"api_version\":2}"), "");
    EXPECT_EQ(gate("{\"api_version\":\"1\",\"required_features\":[]}"), "");
    EXPECT_EQ(gate("{\"api_version\":1,\"required_features\":null}"), "");
    EXPECT_EQ(gate(document("")), "ok");
}

TEST(APICapabilities, ReadsEveryMember) {
    const APICapabilities caps = read(document(
        "\"backend_id\":\"b\",\"build\":\"v9\",\"unknown\":{\"x\":1}",
        "\"engine_instance\":\"e1\",\"operations\":[{\"name\":\"os-enrichment.status\",\"class\":\"read\","
        "\"available\":true,\"owner\":\"p\",\"extra\":1},{\"name\":\"os-enrichment.status\",\"class\":\"control\","
        "\"available\":false}],\"catalogue\":{\"available\":true},\"policy_publication\":{\"available\":false,"
        "\"reason\":\"r\"},\"live\":{\"available\":false,\"reason\":\"off\",\"fields\":[\"f\"],\"limits\":{\"rows\":500,"
        "\"cadence\":8.0,\"half\":0.5,\"flag\":true,\"none\":null,\"text\":\"x\",\"huge\":1e19}},"
        "\"history\":{\"available\":true,\"max_delay_sec\":30}"));
    EXPECT_EQ(caps.apiVersion, 1);
    EXPECT_EQ(caps.backendID, "b");
    EXPECT_EQ(caps.backendIDUnavailable, std::nullopt);
    EXPECT_EQ(caps.build, kit::APIJSONValue{std::string("v9")});
    EXPECT_EQ(caps.policyPublication, APICapabilities::Availability(false, "r"));
    EXPECT_EQ(caps.live.availability, APICapabilities::Availability(false, "off"));
    EXPECT_EQ(caps.live.fields, std::vector<std::string>{"f"});
    EXPECT_TRUE(caps.live.columns.empty());
    EXPECT_EQ(caps.live.limits, (std::map<std::string, std::int64_t>{{"rows", 500}, {"cadence", 8}}));
    EXPECT_EQ(caps.history, APICapabilities::History(APICapabilities::Availability(true, std::nullopt), 30));
    ASSERT_EQ(caps.operations.size(), 2u);
    EXPECT_EQ(caps.operation("os-enrichment.status")->operationClass, "read");
    EXPECT_EQ(caps.operation("OS-enrichment.status"), std::nullopt);
    EXPECT_EQ(read(document("")).build, kit::APIJSONValue{nullptr});
}

TEST(APICapabilities, OnlyHistoryAndLimitsAreLenient) {
    for (const char *history : {"null", "[]", "{\"available\":\"yes\"}", "{\"available\":true,\"max_delay_sec\":1.5}"})
        EXPECT_EQ(read(document(std::string("\"history\":") + history)).history, std::nullopt) << history;
    EXPECT_EQ(read(document("\"history\":{\"available\":true}")).history,
              APICapabilities::History(APICapabilities::Availability(true, std::nullopt), std::nullopt));
    const std::string live = "\"engine_instance\":\"e1\",\"operations\":[],\"catalogue\":{\"available\":true},"
                             "\"policy_publication\":{\"available\":true},\"live\":";
    for (const std::string &bad : {live + "{\"reason\":\"x\"}", live + "{\"available\":true,\"limits\":[]}",
                                   live + "null", std::string("\"operations\":[]")})
        EXPECT_EQ(gate(document("", bad)), "") << bad;
    EXPECT_EQ(gate(document("", "\"operations\":[],\"catalogue\":{\"available\":true},\"policy_publication\":"
                                "{\"available\":true},\"live\":{\"available\":true}")),
              "")
        << "engine_instance is required";
}

TEST(APICapabilities, RefusalPassesThroughEnvelopeDecodingUnchanged) {
    const std::string id(32, 'a');
    const std::string body = "{\"request_id\":\"" + id +
                             "\",\"engine_instance\":\"e1\",\"data\":{\"api_version\":2,\"required_features\":[]}}";
    try {
        kit::APIConnection::decode<APICapabilities>(
            200, kit::APIHeaders{{{"x-request-id", id}, {"content-type", "application/json"}}},
            kit::APIBytes::copy(body), id, {200});
        FAIL() << "accepted";
    } catch (const APIConnectionError &e) {
        EXPECT_EQ(e, APIConnectionError::updateRequired("nv-dpi speaks API version 2; this app speaks version 1."));
        EXPECT_EQ(e.description(), "Norvane needs an update: nv-dpi speaks API version 2; this app speaks version 1.");
    }
}
