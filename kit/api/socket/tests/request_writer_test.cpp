// The request head: every refusal writes nothing, and what passes goes out byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "fixtures/scripted_engine.h"
#include "fixtures/socket_dir.h"
#include "socket_test_support.h"

using socket_test::Outcome;

namespace {

struct Sent {
    Outcome outcome;
    std::string bytes;  // what the engine read
};

Sent sendOnce(const std::string &path, const char *method, const char *target, const char *headers,
              const std::string *body, bool secondSend = false) {
    Sent s;
    {
        kit_fixtures::Script script;
        script.neverAnswer = true;
        kit_fixtures::ScriptedEngine engine(path, script);
        socket_test::Conn c = socket_test::connect(path, &s.outcome);
        if (!c) return s;
        char err[512] = {};
        int32_t rc = nv_app_api_send(c.get(), method, target, headers, body ? body->data() : nullptr,
                                     body ? body->size() : 0, body != nullptr, 2000, err, sizeof err);
        if (secondSend && rc == 0)
            rc = nv_app_api_send(c.get(), method, target, headers, nullptr, 0, 0, 2000, err, sizeof err);
        s.outcome = {rc, err};
        c.reset();
        // The engine's reader returns at the peer's close; wait for the record.
        for (int i = 0; i < 200 && engine.requests().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!engine.requests().empty()) s.bytes = engine.requests().front();
    }
    return s;
}

}  // namespace

TEST(RequestWriter, RefusalsWriteNothing) {
    KIT_NEED_SOCKET_DIR(dir);
    const std::string p = dir / "e.sock";
    const std::string t2049 = "/" + std::string(2048, 'a');
    std::string lines33;
    for (int i = 0; i < 33; ++i) lines33 += "X-" + std::to_string(i) + ": v\n";
    const std::string name65 = std::string(65, 'n') + ": v";
    const std::string empty;
    struct Case {
        const char *method;
        std::string target;
        const char *headers;
        const char *message;
    } cases[] = {
        {"get", "/v1", nullptr, "invalid request method"},
        {"G3T", "/v1", nullptr, "invalid request method"},
        {"ABCDEFGHIJKLMNOPQ", "/v1", nullptr, "invalid request method"},
        {"", "/v1", nullptr, "invalid request method"},
        {"GET", "v1", nullptr, "the request target must be an absolute path of at most 2048 bytes"},
        {"GET", t2049, nullptr, "the request target must be an absolute path of at most 2048 bytes"},
        {"GET", "/v1/a b", nullptr, "the request target has an invalid byte"},
        {"GET", "/v1/a#b", nullptr, "the request target has an invalid byte"},
        {"GET", "/v1/\xc3\xa9", nullptr, "the request target has an invalid byte"},
        {"GET", "/v1", "HOST: x", "request header host is set by the transport"},
        {"GET", "/v1", "Transfer-Encoding: chunked", "request header transfer-encoding is set by the transport"},
        {"GET", "/v1", "Keep-Alive: 1", "request header keep-alive is set by the transport"},
        {"GET", "/v1", "X-A: ok\r", "request header value has a control byte"},
        {"GET", "/v1", "X-A: a\x01", "request header value has a control byte"},
        {"GET", "/v1", "X-A: a\x7f", "request header value has a control byte"},
        {"GET", "/v1", "no colon", "invalid request header line"},
        {"GET", "/v1", ": v", "invalid request header line"},
        {"GET", "/v1", name65.c_str(), "invalid request header line"},
        {"GET", "/v1", lines33.c_str(), "invalid request header line"},
        {"GET", "/v1", "X A: v", "invalid request header name"},
    };
    for (const Case &c : cases) {
        const Sent s = sendOnce(p, c.method, c.target.c_str(), c.headers, nullptr);
        EXPECT_EQ(s.outcome, (Outcome{-7, c.message}))
            << c.method << " " << c.target.substr(0, 20) << " " << (c.headers ? c.headers : "");
        EXPECT_EQ(s.bytes, "");
    }
    const std::string body = "x";
    char err[512] = {};
    socket_test::Conn none;
    EXPECT_EQ(nv_app_api_send(nullptr, "GET", "/", nullptr, nullptr, 0, 0, 0, err, sizeof err), -7);
    EXPECT_STREQ(err, "the connection already carried a request");
    {
        kit_fixtures::Script script;
        script.neverAnswer = true;
        kit_fixtures::ScriptedEngine engine(p, script);
        socket_test::Conn c = socket_test::connect(p);
        ASSERT_TRUE(c);
        EXPECT_EQ(nv_app_api_send(c.get(), "POST", "/v1", nullptr, nullptr, 5, 1, 0, err, sizeof err), -7);
        EXPECT_STREQ(err, "missing request body");
    }
    // A second request on one connection is refused and adds nothing.
    const Sent twice = sendOnce(p, "GET", "/v1/once", nullptr, nullptr, true);
    EXPECT_EQ(twice.outcome, (Outcome{-7, "the connection already carried a request"}));
    EXPECT_EQ(twice.bytes, "GET /v1/once HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
}

TEST(RequestWriter, WritesTheHeadAsGivenWithinItsLimits) {
    KIT_NEED_SOCKET_DIR(dir);
    const std::string p = dir / "e.sock";
    const std::string empty, body = "{\"a\":1}";
    struct Case {
        const char *method;
        std::string target;
        const char *headers;
        const std::string *body;
        std::string expected;
    } cases[] = {
        {"GET", "/v1/capabilities", nullptr, nullptr,
         "GET /v1/capabilities HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"},
        {"ABCDEFGHIJKLMNOP", "/x?q=1", "Accept:application/json\n\nX-Trail: a \t\nX-Tab:\tv\tw", nullptr,
         "ABCDEFGHIJKLMNOP /x?q=1 HTTP/1.1\r\nHost: localhost\r\nAccept: application/json\r\nX-Trail: a \t\r\n"
         "X-Tab: v\tw\r\nConnection: close\r\n\r\n"},
        {"PUT", "/v1/config", "X-Bin: caf\xc3\xa9", &empty,
         "PUT /v1/config HTTP/1.1\r\nHost: localhost\r\nX-Bin: caf\xc3\xa9\r\nContent-Length: 0\r\nConnection: "
         "close\r\n\r\n"},
        {"POST", "/v1/x", nullptr, &body,
         "POST /v1/x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 7\r\nConnection: close\r\n\r\n" + body},
    };
    for (const Case &c : cases) {
        const Sent s = sendOnce(p, c.method, c.target.c_str(), c.headers, c.body);
        EXPECT_EQ(s.outcome, (Outcome{0, ""}));
        EXPECT_EQ(s.bytes, c.expected);
    }
    // Without the body flag no Content-Length goes out, even with a body pointer.
    {
        kit_fixtures::Script script;
        script.neverAnswer = true;
        kit_fixtures::ScriptedEngine engine(p, script);
        socket_test::Conn c = socket_test::connect(p);
        char err[512] = {};
        ASSERT_EQ(nv_app_api_send(c.get(), "GET", "/v1", nullptr, "xyz", 3, 0, 2000, err, sizeof err), 0);
        c.reset();
        for (int i = 0; i < 200 && engine.requests().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(engine.requests().at(0), "GET /v1 HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    }

    // The head may fill its 8,192 bytes exactly; one byte more is refused.
    const std::string fixed = "GET /x HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    std::string headers;
    std::size_t room = 8192 - fixed.size();
    while (room > 0) {
        const std::size_t value = std::min<std::size_t>(room - 7, 1000);  // "X-N: " + value + CRLF
        headers += "X-" + std::string(1, char('a' + headers.size() % 26)) + ": " + std::string(value, 'v') + "\n";
        room -= value + 7;
        if (room > 0 && room < 8) {
            headers.pop_back();
            headers += std::string(room, 'v') + "\n";
            room = 0;
        }
    }
    const Sent exact = sendOnce(p, "GET", "/x", headers.c_str(), nullptr);
    EXPECT_EQ(exact.outcome, (Outcome{0, ""}));
    EXPECT_EQ(exact.bytes.size(), 8192u);
    headers.pop_back();
    headers += "v\n";
    EXPECT_EQ(sendOnce(p, "GET", "/x", headers.c_str(), nullptr).outcome,
              (Outcome{-7, "request head exceeds 8192 bytes"}));
}
