#include <gtest/gtest.h>

#include "traffic/live_backend_configuration.h"
#include "traffic/local_api.h"

using namespace kit;

namespace {

// The endpoint of a configuration text, or its sentence.
std::string resolved(const std::string &document, std::uint32_t userID = 501) {
    const auto result = LocalAPIEndpoint::resolve(LocalAPISection::fromDocument(json5::parse(document)), userID);
    if (const auto *e = std::get_if<LocalAPIEndpoint>(&result))
        return "ok " + e->socketPath + " " + std::to_string(e->serviceUID);
    return std::get<LiveBackendConfiguration::ConfigurationError>(result).description();
}

std::string withLocal(const std::string &local) { return "{api: {local: " + local + "}}"; }

} // namespace

TEST(LocalAPIEndpoint, EverySentence) {
    const std::string path103 = "/" + std::string(102, 's');
    const std::string path104 = "/" + std::string(103, 's');
    const struct {
        std::string document;
        std::string result;
    } cases[] = {
        {"{}", "The nv-dpi configuration has no api section, so the local API is unavailable."},
        {"{api: null}", "The nv-dpi configuration has no api section, so the local API is unavailable."},
        {"{api: {enabled: 'true'}}", "The nv-dpi api section is not valid (api.enabled), so the local API is unavailable."},
        {"{api: [1]}", "The nv-dpi api section is not valid (api), so the local API is unavailable."},
        {"{api: 'on'}", "The nv-dpi api section is not valid (api), so the local API is unavailable."},
        {withLocal("{owner: 501.5}"),
         "The nv-dpi api section is not valid (api.local.owner), so the local API is unavailable."},
        {withLocal("{socket_path: 7}"),
         "The nv-dpi api section is not valid (api.local.socket_path), so the local API is unavailable."},
        {withLocal("[]"), "The nv-dpi api section is not valid (api.local), so the local API is unavailable."},
        {"{api: {enabled: false, local: {socket_path: '/run/nv.sock', owner: 501}}}",
         "The nv-dpi local API is disabled (api.enabled is false)."},
        {"{api: {enabled: true}}", "The nv-dpi configuration has no api.local.socket_path, so the local API is unavailable."},
        {"{api: {local: null}}", "The nv-dpi configuration has no api.local.socket_path, so the local API is unavailable."},
        {withLocal("{owner: 501}"), "The nv-dpi configuration has no api.local.socket_path, so the local API is unavailable."},
        {withLocal("{socket_path: 'run/nv.sock', owner: 501}"),
         "api.local.socket_path run/nv.sock must be an absolute path without empty, . or .. components."},
        {withLocal("{socket_path: '/run/', owner: 501}"),
         "api.local.socket_path /run/ must be an absolute path without empty, . or .. components."},
        {withLocal("{socket_path: '/run/./nv.sock', owner: 501}"),
         "api.local.socket_path /run/./nv.sock must be an absolute path without empty, . or .. components."},
        {withLocal("{socket_path: '/run/../nv.sock', owner: 501}"),
         "api.local.socket_path /run/../nv.sock must be an absolute path without empty, . or .. components."},
        {withLocal("{socket_path: '/run//nv.sock', owner: 501}"),
         "api.local.socket_path /run//nv.sock must be an absolute path without empty, . or .. components."},
        {withLocal("{socket_path: '/', owner: 501}"),
         "api.local.socket_path / must be an absolute path without empty, . or .. components."},
        {withLocal("{socket_path: '/run/nv\\0.sock', owner: 501}"),
         std::string("api.local.socket_path /run/nv") + '\0' +
             ".sock must be an absolute path without empty, . or .. components."},
        {withLocal("{socket_path: '" + path104 + "', owner: 501}"),
         "api.local.socket_path is longer than a Unix socket address allows."},
        {withLocal("{socket_path: '/run/nv.sock'}"), "The nv-dpi configuration has no api.local.owner."},
        {withLocal("{socket_path: '/run/nv.sock', owner: 0}"), "api.local.owner is UID 0, but Norvane runs as UID 501."},
        {withLocal("{socket_path: '/run/nv.sock', owner: -1}"), "api.local.owner is UID -1, but Norvane runs as UID 501."},
        {withLocal("{socket_path: '/run/nv.sock', owner: 4294967797}"),
         "api.local.owner is UID 4294967797, but Norvane runs as UID 501."},
        {withLocal("{socket_path: '" + path103 + "', owner: 501}"), "ok " + path103 + " 501"},
        {withLocal("{socket_path: '/run/nv.sock', owner: 501.0, extra: 1}"), "ok /run/nv.sock 501"},
        {"{api: {enabled: null, local: {socket_path: '~/nv.sock/x', owner: 501}}}",
         "api.local.socket_path ~/nv.sock/x must be an absolute path without empty, . or .. components."},
    };
    for (const auto &c : cases) EXPECT_EQ(resolved(c.document), c.result) << c.document;
}

TEST(LocalAPISection, KeepsTheSectionOrItsProblem) {
    const auto section = LocalAPISection::fromDocument(json5::parse("{api: {enabled: true, local: {owner: 7}}}"));
    ASSERT_TRUE(section);
    EXPECT_EQ(section->problem, std::nullopt);
    EXPECT_EQ(section->value, (LocalAPISection::API{true, LocalAPISection::API::Local{std::nullopt, 7}}));
    EXPECT_EQ(LocalAPISection::fromDocument(json5::parse("[1]")), std::nullopt);
    EXPECT_EQ(resolved("{api: {local: {socket_path: '/run/nv.sock', owner: 0}}}", 0), "ok /run/nv.sock 0");
}
