#include <cerrno>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "api/api_config.h"

namespace {

std::string parse(const std::string &text, nv_api_config **out = nullptr)
{
    nv_api_config *c = nullptr;
    char message[256] = "x";
    int rc = nv_api_config_parse(text.data(), text.size(), &c, message, sizeof message);
    if (rc == 0) {
        EXPECT_EQ(message[0], '\0');
        if (out) *out = c;
        else nv_api_config_free(c);
        return "ok";
    }
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(c, nullptr);
    return message;
}

const std::string kLocal = R"("local":{"socket_path":"/run/nv/api.sock","owner":1000})";

std::string api(const std::string &members) { return "{\"api\":{" + members + "}}"; }

std::string https(const std::string &members) { return api(kLocal + ",\"https\":{" + members + "}"); }

TEST(ApiConfig, MessagesNameTheMember)
{
    const std::string path104 = "/" + std::string(103, 'p');
    const std::string trusted33 = [] {
        std::string s = "[";
        for (int i = 0; i < 33; ++i) s += (i ? ",\"/c" : "\"/c") + std::to_string(i) + "\"";
        return s + "]";
    }();
    const std::string auth = R"("auth":{"trusted_client_certificate_files":["/c/a.pem"]})";
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"{}", "Invalid or missing api"},
        {R"({"api":[]})", "Invalid or missing api"},
        {"{ // comment\n}", "Invalid or missing api"},
        {"{", "Invalid or missing api JSONC"},
        {api(R"("enabled":false)"), "ok"},
        {api(R"("enabled":true)"), "Invalid or missing api.local"},
        {api(R"("enabled":1)"), "Invalid or missing api.enabled"},
        {api(R"("extra":1)"), "Invalid or missing api.extra"},
        {api(kLocal), "ok"},
        {api(R"("local":{"socket_path":")" + path104 + R"(","owner":1})"), "Invalid or missing api.local.socket_path"},
        {api(R"("local":{"socket_path":"/run/nv/","owner":1})"), "Invalid or missing api.local.socket_path"},
        {api(R"("local":{"socket_path":"/run/../api","owner":1})"), "Invalid or missing api.local.socket_path"},
        {api(R"("local":{"socket_path":"/run//api","owner":1})"), "Invalid or missing api.local.socket_path"},
        {api(R"("local":{"socket_path":"relative","owner":1})"), "Invalid or missing api.local.socket_path"},
        {api(R"("local":{"owner":1})"), "Invalid or missing api.local.socket_path"},
        {api(R"("local":{"socket_path":"/a","owner":4294967295})"), "Invalid or missing api.local.owner"},
        {api(R"("local":{"socket_path":"/a","owner":4294967294})"), "ok"},
        {api(R"("local":{"socket_path":"/a","owner":1.5})"), "Invalid or missing api.local.owner"},
        {api(R"("local":{"socket_path":"/a","owner":"1"})"), "Invalid or missing api.local.owner"},
        {api(R"("local":{"socket_path":"/a","owner":1,"mode":"0660"})"), "Invalid or missing api.local.mode"},
        {api(R"("local":{"socket_path":"/a","owner":1,"mode":"0600"})"), "ok"},
        {api(R"("enabled":false,"local":{"socket_path":"x","owner":1})"), "Invalid or missing api.local.socket_path"},
        {https(R"("enabled":true)"), "Invalid or missing api.https.listen_address"},
        {https(R"("enabled":true,"listen_address":"fe80::1%eth0")"), "Invalid or missing api.https.listen_address"},
        {https(R"("enabled":true,"listen_address":"0.0.0.0")"), "Invalid or missing api.https.certificate_file"},
        {https(R"("enabled":true,"listen_address":"::","certificate_file":"/c/s.pem","private_key_file":"/c/k.pem",)" +
               auth),
         "ok"},
        {https(R"("enabled":true,"listen_address":"::","certificate_file":"/c/s.pem","private_key_file":"/c/k.pem")"),
         "Invalid or missing api.https.auth"},
        {https(R"("enabled":false,"port":0)"), "Invalid or missing api.https.port"},
        {https(R"("bind":"x")"), "Invalid or missing api.https.bind"},
        {https(R"("auth":{"trusted_client_certificate_files":["/a","/a"]})"),
         "Invalid or missing api.https.auth.trusted_client_certificate_files[1]"},
        {https(R"("auth":{"trusted_client_certificate_files":[]})"),
         "Invalid or missing api.https.auth.trusted_client_certificate_files"},
        {https(R"("auth":{"trusted_client_certificate_files":)" + trusted33 + "}"),
         "Invalid or missing api.https.auth.trusted_client_certificate_files"},
        {https(R"("auth":{"mode":"tls","trusted_client_certificate_files":["/a"]})"),
         "Invalid or missing api.https.auth.mode"},
        {api(kLocal + R"(,"limits":{"max_streams":4})"), "Invalid or missing api.limits.max_streams"},
        {api(kLocal + R"(,"limits":{"max_connections":64.0})"), "ok"},
        {api(kLocal + R"(,"limits":{"max_connections":65})"), "Invalid or missing api.limits.max_connections"},
        {api(kLocal + R"(,"timeouts":{"header_ms":499})"), "Invalid or missing api.timeouts.header_ms"},
        {api(kLocal + R"(,"timeouts":{"idle_ms":1})"), "Invalid or missing api.timeouts.idle_ms"},
    };
    for (const auto &c : cases) EXPECT_EQ(parse(c.text), c.message) << c.text;
}

TEST(ApiConfig, DuplicateMemberInADocumentTree)
{
    /* The JSONC reader already refuses duplicates in text; a tree built in code can still hold them. */
    cJSON *doc = cJSON_Parse(https(R"("enabled":false)").c_str());
    cJSON *h = cJSON_GetObjectItem(cJSON_GetObjectItem(doc, "api"), "https");
    cJSON_AddFalseToObject(h, "enabled");
    nv_api_config *c = nullptr;
    char message[128];
    EXPECT_EQ(nv_api_config_from_json(doc, &c, message, sizeof message), -1);
    EXPECT_STREQ(message, "Invalid or missing api.https.enabled");
    cJSON_Delete(doc);
}

TEST(ApiConfig, DefaultsAndValues)
{
    nv_api_config *c = nullptr;
    ASSERT_EQ(parse(api(R"("enabled":false)"), &c), "ok");
    EXPECT_FALSE(c->enabled);
    EXPECT_FALSE(c->local_configured);
    EXPECT_FALSE(c->https_enabled);
    EXPECT_EQ(c->port, 9443u);
    EXPECT_EQ(c->limits.max_connections, 32u);
    EXPECT_EQ(c->limits.header_ms, 2000u);
    EXPECT_EQ(c->max_streams, 3u);
    nv_api_config_free(c);

    ASSERT_EQ(parse(api(kLocal + R"(,"limits":{"max_connections":64.0},"timeouts":{"output_stall_ms":30000})"), &c),
              "ok");
    EXPECT_STREQ(c->socket_path, "/run/nv/api.sock");
    EXPECT_EQ(c->owner, 1000u);
    EXPECT_EQ(c->limits.max_connections, 64u);
    EXPECT_EQ(c->limits.output_stall_ms, 30000u);
    nv_api_config_free(c);

    errno = 0;
    char message[64];
    EXPECT_EQ(nv_api_config_from_json(nullptr, nullptr, message, sizeof message), -1);
    EXPECT_STREQ(message, "Invalid or missing api.output");
}

TEST(ApiConfig, IdentityCheck)
{
    nv_api_config *c = nullptr;
    ASSERT_EQ(parse(api(R"("local":{"socket_path":"/a","owner":0})"), &c), "ok");
    EXPECT_EQ(nv_api_config_validate_identity(c, 0), 0);
    errno = 0;
    EXPECT_EQ(nv_api_config_validate_identity(c, 12345), -1);
    EXPECT_EQ(errno, EPERM);
    c->owner = 4294967000u; /* no such user */
    EXPECT_EQ(nv_api_config_validate_identity(c, 0), -1);
    EXPECT_EQ(errno, ENOENT);
    c->enabled = 0;
    EXPECT_EQ(nv_api_config_validate_identity(c, 12345), 0);
    nv_api_config_free(c);
}

} // namespace
