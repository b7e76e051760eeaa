/* PUT /v1/maps/{name} over the services test plug-in with scripted JSON answers: name and
 * version checks, the NVMQ page it sends, the relay of a success byte for byte, and errors. */
#include <gtest/gtest.h>

#include "plugin_routes.h"

namespace {

using plugtest::bytes;

const char kService[] = "signatures.map.put";
const std::string kVersion(64, 'c');
const std::string kPrevious(64, '0');

class Maps : public plugtest::Host {
protected:
    void SetUp() override
    {
        Host::SetUp();
        nv_api_route_binding b = binding();
        ASSERT_EQ(nv_api_maps_register(&b), 0);
    }

    plugtest::outcome put(famtest::Server &server, const std::string &target, const std::string &file)
    {
        return plugtest::exchange(server, "PUT", target, "Content-Type: application/octet-stream\r\n", file);
    }

    void refused_requests(famtest::Server &server);
    void uploads(famtest::Server &server);
    void plugin_errors(famtest::Server &server);

    plugtest::Script script;
};

TEST(MapsRegistration, RefusesAMissingBindingPart)
{
    nv_api_route_binding b{};
    EXPECT_EQ(nv_api_maps_register(nullptr), EINVAL);
    EXPECT_EQ(nv_api_maps_register(&b), EINVAL) << "no telemetry registry";
    b.telemetry = &b;
    EXPECT_EQ(nv_api_maps_register(&b), EINVAL) << "no executor accessor";
}

TEST_F(Maps, TheRouteOverTheServicesPlugin)
{
    famtest::Server server(false);
    refused_requests(server);
    uploads(server);
    plugin_errors(server);
}

void Maps::refused_requests(famtest::Server &server)
{
    const std::string name_message = "the map name must be 1-31 bytes of [a-z_][a-z0-9_]*";
    const std::string version_message = "expected_version must be 64 lowercase hex digits or absent";
    const struct {
        std::string target, message;
    } cases[] = {
        {"/v1/maps/1blocks?expected_version=absent", name_message},
        {"/v1/maps/" + std::string(32, 'a') + "?expected_version=absent", name_message},
        {"/v1/maps/Blocks?expected_version=absent", name_message},
        {"/v1/maps/block-list?expected_version=absent", name_message},
        {"/v1/maps/blocks", "expected_version is required: the map's current version from map.status, or absent"},
        {"/v1/maps/blocks?expected_version=ABSENT", version_message},
        {"/v1/maps/blocks?expected_version=" + std::string(64, 'C'), version_message},
        {"/v1/maps/blocks?expected_version=" + std::string(63, 'c'), version_message},
        {"/v1/maps/blocks?expected_version=", version_message},
    };
    for (const auto &c : cases) {
        plugtest::outcome o = put(server, c.target, "10.0.0.1\n");
        EXPECT_EQ(o.status, 400) << c.target;
        EXPECT_EQ(o.code, "invalid_request") << c.target;
        EXPECT_EQ(o.message, c.message) << c.target;
    }
    plugtest::outcome large = put(server, "/v1/maps/blocks?expected_version=absent", std::string(1048577, 'm'));
    EXPECT_EQ(large.status, 413);
    EXPECT_EQ(large.code, "request_too_large");
    EXPECT_TRUE(script.calls(kService).empty());
}

std::string success(const std::string &name, const std::string &previous)
{
    return "{\"status\":\"ok\", \"data\":{\"name\":\"" + name + "\",\"outcome\":\"activated\", \"version\":\"" + kVersion +
           "\",\"previous_version\":" + previous + ",\"status\":{\"entries\":2}}}";
}

void Maps::uploads(famtest::Server &server)
{
    script.answer_text(kService, 0, success("_a", "null"));
    plugtest::outcome created = put(server, "/v1/maps/_a?expected_version=absent", "10.0.0.1\n10.0.0.2\n");
    EXPECT_EQ(created.status, 200) << created.reply.body;
    EXPECT_NE(created.reply.body.find("\"data\":{\"name\":\"_a\",\"outcome\":\"activated\", \"version\""),
              std::string::npos)
        << "relayed as written: " << created.reply.body;
    std::vector<bytes> calls = script.calls(kService);
    ASSERT_EQ(calls.size(), 1u);
    const bytes &page = calls[0];
    ASSERT_EQ(page.size(), 80u + 18u);
    EXPECT_EQ(std::string(page.begin(), page.begin() + 4), "NVMQ");
    EXPECT_EQ(page[6], 1) << "must not exist yet";
    EXPECT_EQ(page[7], 2);
    EXPECT_EQ(std::string(page.begin() + 8, page.begin() + 10), "_a");
    EXPECT_EQ(bytes(page.begin() + 40, page.begin() + 72), bytes(32, 0));
    EXPECT_EQ(page[72], 18);
    EXPECT_EQ(std::string(page.begin() + 80, page.end()), "10.0.0.1\n10.0.0.2\n");

    const std::string longest(31, 'z');
    script.answer_text(kService, 0, success(longest, "\"" + kPrevious + "\""));
    plugtest::outcome replaced = put(server, "/v1/maps/" + longest + "?expected_version=" + kVersion, "");
    EXPECT_EQ(replaced.status, 200) << replaced.reply.body;
    calls = script.calls(kService);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].size(), 80u) << "an empty file";
    EXPECT_EQ(calls[1][6], 0);
    EXPECT_EQ(bytes(calls[1].begin() + 40, calls[1].begin() + 72), bytes(32, 0xcc));

    const std::string malformed[] = {
        "{\"status\":\"ok\",\"data\":{\"name\":\"blocks\",\"outcome\":\"activated\",\"version\":\"" + kVersion +
            "\",\"status\":{}}}",
        "{\"status\":\"ok\",\"data\":{\"name\":\"blocks\",\"outcome\":\"activated\",\"version\":\"" + kVersion +
            "\",\"previous_version\":null,\"status\":{},\"extra\":1}}",
        success("other", "null"),
        "{\"status\":\"ok\"} {}",
    };
    for (const std::string &text : malformed) {
        script.answer_text(kService, 0, text);
        plugtest::outcome o = put(server, "/v1/maps/blocks?expected_version=absent", "x");
        EXPECT_EQ(o.code, "internal_error") << text;
        EXPECT_EQ(o.message, "the map service answer is malformed") << text;
    }
    script.answer_text(kService, 1, success("blocks", "null"));
    EXPECT_EQ(put(server, "/v1/maps/blocks?expected_version=absent", "x").message, "the map service answer is malformed")
        << "a nonzero status word";
}

void Maps::plugin_errors(famtest::Server &server)
{
    const struct {
        std::string error;
        int status;
        const char *code, *message, *details;
    } cases[] = {
        {"{\"code\":\"version_conflict\",\"message\":\"\",\"version\":null}", 409, "revision_conflict",
         "the map upload failed", "{\"operation_code\":\"version_conflict\",\"version\":null}"},
        {"{\"code\":\"unknown_map\",\"message\":\"no map blocks\"}", 404, "not_found", "no map blocks",
         "{\"operation_code\":\"unknown_map\",\"version\":null}"},
        {"{\"code\":\"invalid_map\",\"message\":\"line 2\",\"version\":\"" + kVersion + "\"}", 422, "invalid_map",
         "line 2", nullptr},
        {"{\"code\":\"disk_full\",\"message\":\"no space\"}", 500, "internal_error", "no space",
         "{\"operation_code\":\"disk_full\",\"version\":null}"},
    };
    for (const auto &c : cases) {
        script.answer_text(kService, 0, "{\"status\":\"error\",\"error\":" + c.error + "}");
        plugtest::outcome o = put(server, "/v1/maps/blocks?expected_version=absent", "x");
        EXPECT_EQ(o.status, c.status) << c.error;
        EXPECT_EQ(o.code, c.code) << c.error;
        EXPECT_EQ(o.message, c.message) << c.error;
        if (c.details) {
            EXPECT_EQ(o.details, c.details) << c.error;
        } else {
            EXPECT_EQ(o.details, "{\"operation_code\":\"invalid_map\",\"version\":\"" + kVersion + "\"}");
        }
    }
    script.answer_text(kService, 0, "{\"status\":\"error\",\"error\":{\"code\":\"\",\"message\":\"x\"}}");
    EXPECT_EQ(put(server, "/v1/maps/blocks?expected_version=absent", "x").message, "the map service answer is malformed")
        << "an empty code";
}

} // namespace
