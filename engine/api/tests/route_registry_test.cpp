#include <cerrno>
#include <string>

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "api/router_internal.h"

namespace {

void handler(nv_api_request *, void *) {}

nv_api_route route(uint32_t method, const char *path, const char *const *query = nullptr, int body = 0,
                   uint32_t limit = 0, uint32_t timeout = 2000)
{
    return nv_api_route{method, path, body, limit, query, timeout, handler, nullptr};
}

class Registry : public ::testing::Test {
protected:
    nv_api_registry reg = {PTHREAD_MUTEX_INITIALIZER, {}, 0, false};
    int add(const nv_api_route &r) { return nv_api_registry_add(&reg, &r); }
};

TEST_F(Registry, DescriptionFaults)
{
    const char *const upper[] = {"Limit", nullptr};
    const char *const twice[] = {"a", "a", nullptr};
    const char *const nine[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", nullptr};
    const struct {
        nv_api_route r;
        const char *why;
    } bad[] = {
        {route(NV_API_GET, "/v1/a/{Id}"), "upper-case parameter"},
        {route(NV_API_GET, "/v1/{id}/{id}"), "parameter twice"},
        {route(NV_API_GET, "/v1/A"), "upper-case literal"},
        {route(NV_API_GET, "/v1/a/.."), "dot segment"},
        {route(NV_API_GET, "/v1//a"), "empty segment"},
        {route(NV_API_GET, "/v2/a"), "not under /v1/"},
        {route(NV_API_GET, "/v1/a/b/c/d/e/f/g/h"), "nine segments"},
        {route(NV_API_GET, "/v1/{a}/{b}/{c}/{d}/{e}"), "five parameters"},
        {route(NV_API_GET, "/v1/a", upper), "upper-case query name"},
        {route(NV_API_GET, "/v1/a", twice), "query name twice"},
        {route(NV_API_GET, "/v1/a", nine), "nine query names"},
        {route(NV_API_GET | NV_API_PUT, "/v1/a"), "two methods"},
        {route(NV_API_GET, "/v1/a", nullptr, NV_API_BODY_JSON, 1000), "JSON limit"},
        {route(NV_API_GET, "/v1/a", nullptr, NV_API_BODY_OCTETS, 65536), "octets limit"},
        {route(NV_API_GET, "/v1/a", nullptr, 0, 0, 30001), "time-out"},
    };
    for (const auto &b : bad) EXPECT_EQ(add(b.r), EINVAL) << b.why;
    nv_api_route no_handler = route(NV_API_GET, "/v1/a");
    no_handler.handler = nullptr;
    EXPECT_EQ(add(no_handler), EINVAL);
    EXPECT_EQ(reg.count, 0);
}

TEST_F(Registry, ConflictsCapacityAndSeal)
{
    ASSERT_EQ(add(route(NV_API_GET, "/v1/a/b")), 0);
    EXPECT_EQ(add(route(NV_API_GET, "/v1/a/{x}")), EEXIST);
    EXPECT_EQ(add(route(NV_API_PUT, "/v1/a/{x}")), 0);
    EXPECT_EQ(add(route(NV_API_GET, "/v1/a/b/c")), 0);
    for (int i = reg.count; i < 64; ++i) ASSERT_EQ(add(route(NV_API_GET, ("/v1/r" + std::to_string(i)).c_str())), 0);
    EXPECT_EQ(add(route(NV_API_GET, "/v1/extra")), ENOSPC);
    nv_api_registry_seal(&reg);
    EXPECT_EQ(add(route(NV_API_DELETE, "/v1/a/b")), EBUSY);
}

TEST_F(Registry, ResolutionAndParameters)
{
    const char *const q[] = {"limit", nullptr};
    ASSERT_EQ(add(route(NV_API_GET, "/v1/live/flows/{instance_id}", q)), 0);
    ASSERT_EQ(add(route(NV_API_DELETE, "/v1/live/flows/{instance_id}")), 0);
    static nv_api_resolved out;
    std::string t = "/v1/live/flows/abc-1?limit=%7E";
    nv_api_refusal r = nv_api_resolve_target(&reg, NV_API_GET, t.data(), t.size(), &out);
    ASSERT_EQ(r.code, nullptr) << r.message;
    EXPECT_STREQ(out.param_names[0], "instance_id");
    EXPECT_STREQ(out.param_values[0], "abc-1");
    EXPECT_STREQ(out.query_values[0], "~");
    t = "/v1/live/flows/abc";
    r = nv_api_resolve_target(&reg, NV_API_PUT, t.data(), t.size(), &out);
    EXPECT_STREQ(r.code, "method_not_allowed");
    EXPECT_EQ(out.allowed, uint32_t(NV_API_GET | NV_API_DELETE));
    t = "/v1/live/flows/";
    r = nv_api_resolve_target(&reg, NV_API_GET, t.data(), t.size(), &out);
    EXPECT_STREQ(r.code, "not_found"); /* an empty segment matches no parameter */
}

TEST(RequestRules, Authority)
{
    nv_api_authority a;
    ASSERT_TRUE(nv_api_parse_authority("LocalHost", 9, &a));
    EXPECT_TRUE(a.has_name);
    EXPECT_STREQ(a.name, "localhost");
    EXPECT_EQ(a.port, 443u);
    std::string mapped = "[::ffff:127.0.0.1]:8443";
    ASSERT_TRUE(nv_api_parse_authority(mapped.data(), mapped.size(), &a));
    EXPECT_EQ(a.family, AF_INET);
    EXPECT_EQ(a.port, 8443u);
    EXPECT_EQ(a.address[0], 127);
    ASSERT_TRUE(nv_api_parse_authority("10.0.0.1:1", 10, &a));
    EXPECT_FALSE(a.has_name);
    for (std::string bad : std::initializer_list<std::string>{"", ":80", "host:0", "host:65536", "host:123456", "host:", "[fe80::1%eth0]:1", "[::1",
                            "[::1]x", "ho_st", "a b", std::string(254, 'a')})
        EXPECT_FALSE(nv_api_parse_authority(bad.data(), bad.size(), &a)) << bad;
}

TEST(RequestRules, MediaTypes)
{
    auto is = [](const std::string &v, const char *type, bool charset) {
        return nv_api_media_type_is(v.data(), v.size(), type, charset);
    };
    EXPECT_TRUE(is(" Application/JSON ", "application/json", true));
    EXPECT_TRUE(is("application/json;charset=utf-8", "application/json", true));
    EXPECT_TRUE(is("application/json; charset=\"UTF-8\"", "application/json", true));
    EXPECT_FALSE(is("application/json; charset=latin1", "application/json", true));
    EXPECT_FALSE(is("application/json; charset=utf-8; q=1", "application/json", true));
    EXPECT_FALSE(is("application/jsonx", "application/json", true));
    EXPECT_FALSE(is("application/octet-stream; charset=utf-8", "application/octet-stream", false));
    EXPECT_TRUE(is("application/octet-stream", "application/octet-stream", false));
}

} // namespace
