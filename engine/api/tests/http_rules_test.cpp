#include <string>

#include <sys/socket.h>

#include <gtest/gtest.h>

#include "api/api_envelope.h"
#include "http_test_support.h"

using apitest::Client;
using apitest::get;
using apitest::Reply;

namespace {

class HttpRules : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new apitest::Server; }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    static apitest::Server *server;

    Reply ask(const std::string &request)
    {
        Client c(server->path());
        EXPECT_TRUE(c.connected());
        c.send(request);
        return c.read();
    }
};

apitest::Server *HttpRules::server = nullptr;

std::string code_of(const Reply &r)
{
    size_t at = r.body.find("\"code\":\"");
    if (at == std::string::npos) return "";
    at += 8;
    return r.body.substr(at, r.body.find('"', at) - at);
}

std::string message_of(const Reply &r)
{
    size_t at = r.body.find("\"message\":\"");
    if (at == std::string::npos) return "";
    at += 11;
    return r.body.substr(at, r.body.find('"', at) - at);
}

TEST_F(HttpRules, SuccessCarriesEnvelopeAndHeaders)
{
    Reply r = ask(get("/v1/config", "X-Request-ID: abc\r\n"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    EXPECT_EQ(r.header("X-Request-ID"), "abc");
    EXPECT_EQ(r.body, std::string("{\"request_id\":\"abc\",\"engine_instance\":\"") + nv_api_engine_instance() +
                          "\",\"data\":{\"config\":\"{}\"}}");
    EXPECT_FALSE(r.closed);
}

} // namespace

namespace {

struct RuleCase {
    std::string name;
    std::string request;
    int status;
    std::string code;
    std::string message;
};

std::string put_config(const std::string &body, const std::string &type = "application/json")
{
    return "PUT /v1/config HTTP/1.1\r\nHost: localhost\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string fields(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += "X-F" + std::to_string(i) + ": v\r\n";
    return s;
}

TEST_F(HttpRules, RefusalsInOrderOfTheRules)
{
    const std::string id65(65, 'i');
    const std::string long_target = "/v1/catalogue?cursor=" + std::string(2049 - 21, 'c');
    const RuleCase cases[] = {
        {"request id too long", get("/v1/config", "X-Request-ID: " + id65 + "\r\n"), 400, "invalid_request",
         "X-Request-ID must be 1-64 printable ASCII bytes"},
        {"request id with tab", get("/v1/config", "X-Request-ID: a\tb\r\n"), 400, "invalid_request",
         "X-Request-ID must be 1-64 printable ASCII bytes"},
        {"two request ids", get("/v1/config", "X-Request-ID: a\r\nX-Request-ID: b\r\n"), 400, "invalid_request",
         "duplicate X-Request-ID header field"},
        {"duplicate host", get("/v1/config", "host: localhost\r\n"), 400, "invalid_request",
         "duplicate Host header field"},
        {"bad field name", get("/v1/config", "Bad Name: x\r\n"), 400, "invalid_request", "invalid header field"},
        {"field with DEL", get("/v1/config", "X-A: a\x7f\r\n"), 400, "invalid_request", "invalid header field"},
        {"64 fields", get("/v1/config", fields(63)), 200, "", ""},
        {"65 fields", get("/v1/config", fields(64)), 400, "invalid_request", "more than 64 header fields"},
        {"HTTP/1.0", "GET /v1/config HTTP/1.0\r\nHost: localhost\r\n\r\n", 400, "invalid_request",
         "only HTTP/1.1 is supported"},
        {"long target", get(long_target), 400, "invalid_request", "the request target exceeds 2048 bytes"},
        {"transfer encoding", get("/v1/config", "Transfer-Encoding: chunked\r\n"), 400, "invalid_request",
         "Transfer-Encoding is not accepted; send Content-Length"},
        {"20-digit length", get("/v1/config", "Content-Length: 00000000000000000001\r\n"), 400, "invalid_request",
         "invalid Content-Length"},
        {"length 01 is one byte", get("/v1/config", "Content-Length: 01\r\n") + "x", 400, "invalid_request",
         "this route takes no request body"},
        {"length 0 on GET", get("/v1/config", "Content-Length: 0\r\n"), 200, "", ""},
        {"upgrade", get("/v1/config", "Upgrade: h2c\r\n"), 400, "invalid_request", "Upgrade is not supported"},
        {"connection upgrade", get("/v1/config", "Connection: upgrade\r\n"), 400, "invalid_request",
         "Connection must be close or keep-alive"},
        {"expect", get("/v1/config", "Expect: 200-ok\r\n"), 400, "invalid_request", "unsupported Expect"},
        {"no host", "GET /v1/config HTTP/1.1\r\n\r\n", 400, "invalid_request", "a valid Host header is required"},
        {"bad host", "GET /v1/config HTTP/1.1\r\nHost: local_host\r\n\r\n", 400, "invalid_request",
         "a valid Host header is required"},
        {"origin localhost", get("/v1/config", "Origin: HTTP://LOCALHOST\r\n"), 200, "", ""},
        {"origin with port", get("/v1/config", "Origin: http://localhost:80\r\n"), 403, "origin_denied",
         "cross-origin requests are not allowed"},
        {"content encoding", get("/v1/config", "Content-Encoding: gzip\r\n"), 415, "unsupported_media_type",
         "request content coding is not supported"},
        {"root", get("/"), 404, "unsupported_api_version", "this API serves version 1 under /v1"},
        {"upper-case version", get("/V1/config"), 404, "unsupported_api_version",
         "this API serves version 1 under /v1"},
        {"/v1", get("/v1"), 404, "not_found", "no route matches this path"},
        {"trailing slash", get("/v1/config/"), 404, "not_found", "no route matches this path"},
        {"dot segment", get("/v1/./config"), 400, "invalid_request", "dot segments are not allowed in the request path"},
        {"percent in path", get("/v1/con%66ig"), 400, "invalid_request",
         "the request path has an unsupported character"},
        {"absolute form", get("http://localhost/v1/config"), 400, "invalid_request",
         "the request target must be an absolute path"},
        {"fragment", get("/v1/config#x"), 400, "invalid_request", "the request target must be an absolute path"},
        {"delete", "DELETE /v1/config HTTP/1.1\r\nHost: localhost\r\n\r\n", 405, "method_not_allowed",
         "the method is not allowed on this path"},
        {"query plus", get("/v1/catalogue?cursor=a+b"), 400, "invalid_request",
         "malformed, duplicate or excess query parameter"},
        {"query FF", get("/v1/catalogue?cursor=%FF"), 400, "invalid_request",
         "malformed, duplicate or excess query parameter"},
        {"query C1", get("/v1/catalogue?cursor=%C2%85"), 400, "invalid_request",
         "malformed, duplicate or excess query parameter"},
        {"query repeated", get("/v1/catalogue?limit=5&limit=6"), 400, "invalid_request",
         "malformed, duplicate or excess query parameter"},
        {"query trailing amp", get("/v1/catalogue?limit=5&"), 400, "invalid_request",
         "malformed, duplicate or excess query parameter"},
        {"query no name", get("/v1/catalogue?=5"), 400, "invalid_request",
         "malformed, duplicate or excess query parameter"},
        {"query unknown", get("/v1/catalogue?sort=x"), 400, "invalid_request", "unknown query parameter"},
        {"query name %7E", get("/v1/catalogue?%7E=x"), 400, "invalid_request", "unknown query parameter"},
        {"query name %80", get("/v1/catalogue?%80=x"), 400, "invalid_request",
         "malformed, duplicate or excess query parameter"},
        {"query on a route without names", get("/v1/config?limit=1"), 400, "invalid_request",
         "unknown query parameter"},
        {"json without length", "PUT /v1/config HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n\r\n",
         400, "invalid_request", "Content-Length is required"},
        {"latin1", put_config("{}", "application/json; charset=latin1"), 415, "unsupported_media_type",
         "Content-Type must be application/json"},
        {"other parameter", put_config("{}", "application/json; q=1"), 415, "unsupported_media_type",
         "Content-Type must be application/json"},
        {"quoted upper utf-8", put_config("{}", "application/json ; charset=\"UTF-8\" "), 200, "", ""},
        {"too large body",
         "PUT /v1/config HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: 1048577\r\n\r\n",
         413, "request_too_large", "the request body exceeds this route's limit"},
        {"garbage line", "HELLO\r\n\r\n", 400, "invalid_request", "malformed request line or header section"},
        {"folded field", get("/v1/config", "X-A: a\r\n b\r\n"), 400, "invalid_request",
         "malformed request line or header section"},
        {"head over the limit", get("/v1/config", "X-Big: " + std::string(8200, 'b') + "\r\n"), 413,
         "request_too_large", "the request exceeds its size limit"},
        {"json duplicate after unescape", put_config("{\"a\":1,\"\\u0061\":2}"), 400, "invalid_request",
         "duplicate JSON member name"},
        {"json NaN", put_config("{\"a\":NaN}"), 400, "invalid_request", "JSON number is invalid or not finite"},
    };
    for (const RuleCase &c : cases) {
        Reply r = ask(c.request);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.body;
        EXPECT_EQ(code_of(r), c.code) << c.name;
        EXPECT_EQ(message_of(r), c.message) << c.name;
        if (!c.code.empty()) {
            EXPECT_FALSE(r.header("X-Request-ID").empty()) << c.name;
            EXPECT_EQ(r.header("Cache-Control"), "no-store") << c.name;
        }
        /* rule breaks close the connection; handler errors keep it */
        bool rule_break = !c.code.empty() && c.name.rfind("json ", 0) != 0;
        if (rule_break) {
            EXPECT_EQ(r.header("Connection"), "close") << c.name;
            EXPECT_TRUE(r.closed) << c.name;
        }
    }
}

TEST_F(HttpRules, QueryValuesAndMethodHeaders)
{
    Reply r = ask(get("/v1/catalogue?limit=&cursor=a%20b"));
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("\"data\":{\"limit\":\"\",\"cursor\":\"a b\"}"), std::string::npos) << r.body;

    r = ask("HEAD /v1/config HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.header("Allow"), "GET, PUT");
    EXPECT_EQ(r.body, "");

    r = ask("DELETE /v1/config HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(r.header("Allow"), "GET, PUT");
    EXPECT_FALSE(r.body.empty());
}

TEST_F(HttpRules, KeepAliveAndPipelining)
{
    Client c(server->path());
    c.send(get("/v1/config"));
    Reply first = c.read();
    EXPECT_EQ(first.status, 200);
    EXPECT_FALSE(first.closed);
    c.send(get("/v1/config", "X-Request-ID: second\r\n"));
    Reply second = c.read();
    EXPECT_EQ(second.header("X-Request-ID"), "second");

    Client p(server->path());
    p.send(get("/v1/config") + get("/v1/config"));
    Reply piped = p.read();
    EXPECT_EQ(piped.status, 400);
    EXPECT_EQ(message_of(piped), "pipelined requests are not supported");
    EXPECT_EQ(piped.header("Connection"), "close");
    EXPECT_TRUE(piped.closed);
}

TEST_F(HttpRules, AnswerSizes)
{
    /* The envelope around a string of n bytes adds a fixed overhead; find it with a small answer. */
    Reply probe = ask(get("/v1/test/size/0", "X-Request-ID: r\r\n"));
    size_t overhead = probe.body.size();
    for (size_t total : {size_t(16384), size_t(16385), size_t(1048576)}) {
        Reply r = ask(get("/v1/test/size/" + std::to_string(total - overhead), "X-Request-ID: r\r\n"));
        EXPECT_EQ(r.status, 200) << total;
        EXPECT_EQ(r.body.size(), total);
    }
    Reply big = ask(get("/v1/test/size/" + std::to_string(1048577 - overhead), "X-Request-ID: r\r\n"));
    EXPECT_EQ(big.status, 503);
    EXPECT_EQ(code_of(big), "response_too_large");
}

TEST_F(HttpRules, HalfClosedClientStillGetsItsAnswer)
{
    Client c(server->path());
    c.send(get("/v1/config"));
    shutdown(c.fd(), SHUT_WR);
    Reply r = c.read();
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.closed);

    Client partial(server->path());
    partial.send("GET /v1/config HTTP/1.1\r\nHost: loc");
    shutdown(partial.fd(), SHUT_WR);
    EXPECT_EQ(partial.read().status, 0);

    Client body(server->path());
    body.send(put_config("{\"a\":1}").substr(0, 100));
    shutdown(body.fd(), SHUT_WR);
    EXPECT_EQ(body.read().status, 0);
}

} // namespace
