/* POST /v1/operations over a real registry with the services test plug-in loaded: request
 * checks, the relay of replies as the operations wrote them, and the mapping of their errors. */
#include <gtest/gtest.h>

#include <string>

#include <poll.h>

#include "api/operations/api_operations.h"
#include "api/route_families.h"
#include "family_server.h"
#include "telemetry_test_support.h"

namespace {

class Operations : public telemetry_test::TelemetryHost {
protected:
    void SetUp() override
    {
        TelemetryHost::SetUp();
        bundle("signatures", NV_API_FIXTURE_SIGNATURES);
        bundle("replies", NV_API_FIXTURE_REPLIES);
        ASSERT_EQ(discover(), 0);
        ASSERT_EQ(start_with_registry(), 0);
        nv_api_route_binding b{};
        b.telemetry = registry;
        b.executor = famtest::current_executor;
        ASSERT_EQ(nv_api_operations_register(&b), 0);
    }

    struct outcome {
        int status;
        std::string code, message, details, data;
    };

    outcome post(famtest::Server &server, const std::string &body)
    {
        apitest::Reply reply = server.post("/v1/operations", body);
        famtest::envelope env(reply.body);
        const cJSON *error = cJSON_GetObjectItemCaseSensitive(env.root, "error");
        return {reply.status, env.code(), env.message(),
                famtest::print(cJSON_GetObjectItemCaseSensitive(error, "details")), famtest::print(env.data())};
    }

    void bad_requests(famtest::Server &server);
    void relayed_replies(famtest::Server &server);
    void failures(famtest::Server &server);
    void capacity(famtest::Server &server);
};

TEST(OperationsRegistration, RefusesAMissingBindingPart)
{
    nv_api_route_binding b{};
    EXPECT_EQ(nv_api_operations_register(nullptr), EINVAL);
    EXPECT_EQ(nv_api_operations_register(&b), EINVAL) << "no telemetry registry";
    b.telemetry = &b;
    EXPECT_EQ(nv_api_operations_register(&b), EINVAL) << "no executor accessor";
}

TEST(OperationErrorCode, SuffixesInTheirOrder)
{
    const struct {
        const char *operation_code, *code;
    } cases[] = {
        {nullptr, "invalid_request"},
        {"MAP_RESPONSE_TOO_LARGE", "response_too_large"},
        {"RESPONSE_TOO_LARGE", "response_too_large"},
        {"MAP_NOT_FOUND", "not_found"},
        {"NOT_FOUND", "invalid_request"},
        {"GEOIP_UNAVAILABLE", "capability_unavailable"},
        {"RELOAD_BUSY", "busy"},
        {"BUSY", "invalid_request"},
        {"MAP_INTERNAL", "internal_error"},
        {"HANDLER_ERROR", "internal_error"},
        {"X_HANDLER_ERROR", "invalid_request"},
        {"BAD_ARGS", "invalid_request"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(nv_api_operation_error_code(c.operation_code), c.code) << (c.operation_code ? c.operation_code : "none");
}

/* The route is registered once per process, so one test walks it through all its answers. */
TEST_F(Operations, TheRouteOverTheServicesPlugin)
{
    famtest::Server server(false);
    bad_requests(server);
    relayed_replies(server);
    failures(server);
    capacity(server);
}

void Operations::bad_requests(famtest::Server &server)
{
    const struct {
        const char *body, *message, *details;
    } cases[] = {
        {"{\"cmd\":\"show version\",\"extra\":1}", "unknown request member", "{\"field\":\"extra\"}"},
        {"[\"show version\"]", "the request body must be a JSON object", "{}"},
        {"{\"args\":{}}", "cmd must be a nonempty string", "{}"},
        {"{\"cmd\":\"\"}", "cmd must be a nonempty string", "{}"},
        {"{\"cmd\":7}", "cmd must be a nonempty string", "{}"},
    };
    for (const auto &c : cases) {
        outcome o = post(server, c.body);
        EXPECT_EQ(o.status, 400) << c.body;
        EXPECT_EQ(o.code, "invalid_request") << c.body;
        EXPECT_EQ(o.message, c.message) << c.body;
        EXPECT_EQ(o.details, c.details) << c.body;
    }
    outcome o = post(server, "{\"cmd\":\"show version\"");
    EXPECT_EQ(o.code, "invalid_request");
    EXPECT_FALSE(o.message.empty());
}

void Operations::relayed_replies(famtest::Server &server)
{
    outcome ok = post(server, "{\"cmd\":\"signatures ok\",\"args\":{\"b\":\"x\",\"a\":[true]}}");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.data, "{\"params\":{\"b\":\"x\",\"a\":[true]}}") << "member order kept";

    outcome version = post(server, "{\"cmd\":\"show version\"}");
    EXPECT_EQ(version.status, 200) << version.code << ": " << version.message;
    EXPECT_EQ(version.data.front(), '{');

    outcome accepted = post(server, "{\"cmd\":\"geoip.reload\"}");
    EXPECT_EQ(accepted.status, 202);
    EXPECT_EQ(accepted.data, "{\"outcome\":\"accepted\"}");

    apitest::Reply bare = server.post("/v1/operations", "{\"cmd\":\"replies bare\"}");
    EXPECT_EQ(bare.status, 200);
    EXPECT_NE(bare.body.find("\"data\":{\"uptime_s\":12, \"ratio\":0.50}"), std::string::npos)
        << "the whole reply as written: " << bare.body;
}

/* Operation errors keep the reply's error as details; dispatch failures name their cause. */
void Operations::failures(famtest::Server &server)
{
    const struct {
        const char *cmd;
        int status;
        const char *code, *message, *details;
    } cases[] = {
        {"signatures missing", 404, "not_found", "no such map",
         "{\"operation_code\":\"MAP_NOT_FOUND\",\"operation_error\":{\"code\":\"MAP_NOT_FOUND\",\"message\":\"no such map\"}}"},
        {"signatures busy", 429, "busy", "try later",
         "{\"operation_code\":\"RELOAD_BUSY\",\"operation_error\":{\"code\":\"RELOAD_BUSY\",\"message\":\"try later\"}}"},
        {"signatures fail", 500, "internal_error", "Command execution failed",
         "{\"operation_code\":\"HANDLER_ERROR\",\"operation_error\":{\"code\":\"HANDLER_ERROR\",\"message\":\"Command "
         "execution failed\"}}"},
        {"map.status", 503, "capability_unavailable", "the module that owns this operation is not loaded", nullptr},
        {"no such operation", 400, "unknown_operation", "no operation has this name", nullptr},
        {"replies odd", 500, "internal_error", "the operation returned an unrecognised status",
         "{\"operation_error\":\"half done\"}"},
        {"replies two", 500, "internal_error", "the operation returned malformed JSON", "{}"},
        {"replies said", 400, "invalid_request", "map file unreadable",
         "{\"operation_error\":{\"message\":\"map file unreadable\"}}"},
    };
    for (const auto &c : cases) {
        outcome o = post(server, std::string("{\"cmd\":\"") + c.cmd + "\"}");
        EXPECT_EQ(o.code, c.code) << c.cmd;
        EXPECT_EQ(o.message, c.message) << c.cmd;
        EXPECT_EQ(o.status, c.status) << c.cmd;
        if (c.details) EXPECT_EQ(o.details, c.details) << c.cmd;
        else EXPECT_NE(o.details.find("\"operation_code\":\"UNKNOWN_COMMAND\""), std::string::npos) << o.details;
    }
}

} // namespace

namespace {

uint32_t slots_in_use()
{
    nv_api_executor_counters counters{};
    nv_api_executor_stats(famtest::current_executor(), &counters);
    return counters.slots_in_use;
}

std::string operation_request(const std::string &cmd)
{
    std::string body = "{\"cmd\":\"" + cmd + "\"}";
    return "POST /v1/operations HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

} // namespace

/* Two operations waiting for the control thread hold every operation buffer: a third is refused
 * at once, and the two still run once the control thread steps them. */
void Operations::capacity(famtest::Server &server)
{
    apitest::Client first(server.path()), second(server.path()), third(server.path());
    first.send(operation_request("show version"));
    second.send(operation_request("signatures ok"));
    for (int waited = 0; waited < 20000 && slots_in_use() < 2; ++waited) poll(nullptr, 0, 1);
    ASSERT_EQ(slots_in_use(), 2u);
    third.send(operation_request("show uptime"));
    apitest::Reply refused = third.read(20000);
    famtest::envelope env(refused.body);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(env.code(), "busy");
    EXPECT_EQ(env.message(), "the operation executor is full");
    for (int waited = 0; waited < 20000 && slots_in_use() > 0; ++waited) {
        poll(nullptr, 0, 1);
        nv_api_executor_poll(famtest::current_executor(), nv_api_executor_now_ms());
    }
    EXPECT_EQ(first.read(20000).status, 200);
    EXPECT_EQ(second.read(20000).status, 200);
}
