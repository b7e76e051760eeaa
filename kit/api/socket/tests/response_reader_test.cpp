// The response side against a scripted engine: each answer is read once as written whole and once
// written one byte at a time, with the same result.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fixtures/scripted_engine.h"
#include "fixtures/socket_dir.h"
#include "socket_test_support.h"

using kit_fixtures::Script;
using socket_test::Outcome;

namespace {

const std::string H = "HTTP/1.1 200 OK\r\n";

socket_test::Exchange run(const std::string &path, Script script, size_t maxBytes = 1 << 24, int32_t timeoutMs = 3000) {
    kit_fixtures::ScriptedEngine engine(path, std::move(script));
    return socket_test::exchange(path, "GET", "/v1/x", nullptr, nullptr, maxBytes, timeoutMs);
}

std::string fields(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "X-F" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
    return out;
}

// The head of exactly n bytes: a status line, padding in one field, Content-Length 0, blank line.
std::string headOf(std::size_t n) {
    const std::string base = H + "Content-Length: 0\r\nX-Pad: \r\n\r\n";
    return H + "Content-Length: 0\r\nX-Pad: " + std::string(n - base.size(), 'p') + "\r\n\r\n";
}

struct Case {
    std::string name;
    std::string raw;
    Outcome outcome;
    std::string body = "";
};

void expectEach(const std::string &path, const std::vector<Case> &cases, size_t maxBytes = 1 << 24) {
    for (const Case &c : cases) {
        for (const std::size_t perWrite : {std::size_t(0), std::size_t(1)}) {
            Script s;
            s.raw = c.raw;
            s.bytesPerWrite = perWrite;
            const socket_test::Exchange x = run(path, s, maxBytes);
            EXPECT_EQ(x.outcome, c.outcome) << c.name << (perWrite ? " (one byte per write)" : "");
            if (c.outcome.code == 0) {
                EXPECT_EQ(x.body, c.body) << c.name;
            }
        }
    }
}

}  // namespace

TEST(ResponseHead, RefusesWhatIsNotStrictHttp11) {
    KIT_NEED_SOCKET_DIR(dir);
    const std::string cl = "Content-Length: 0\r\n\r\n";
    expectEach(
        dir / "e.sock",
        {
            {"1.0", "HTTP/1.0 200 OK\r\n" + cl, {-5, "response is not HTTP/1.1"}},
            {"lower", "http/1.1 200 OK\r\n" + cl, {-5, "response is not HTTP/1.1"}},
            {"short", "HTTP/1.1\r\n\r\n", {-5, "response is not HTTP/1.1"}},
            {"interim", "HTTP/1.1 100 Continue\r\n" + cl, {-5, "unexpected interim response 100"}},
            {"600", "HTTP/1.1 600 X\r\n" + cl, {-5, "response has an invalid status code"}},
            {"two digits", "HTTP/1.1 20 OK\r\n" + cl, {-5, "response has an invalid status code"}},
            {"reason ctl", "HTTP/1.1 200 O\x01K\r\n" + cl, {-5, "invalid reason phrase"}},
            {"bare lf", "HTTP/1.1 200 OK\nContent-Length: 0\n\n", {-5, "response head has a bare LF"}},
            {"lf first", "\nHTTP/1.1 200 OK\r\n" + cl, {-5, "response head has a bare LF"}},
            {"cr in value", H + "X-A: a\rb\r\n" + cl, {-5, "response head has a bare CR, LF or NUL"}},
            {"nul", H + "X-A: a" + std::string(1, '\0') + "b\r\n" + cl, {-5, "response head has a bare CR, LF or NUL"}},
            {"folded", H + " X-A: b\r\n" + cl, {-5, "folded response header"}},
            {"no colon", H + "X-A\r\n" + cl, {-5, "invalid response header line"}},
            {"colon first", H + ": a\r\n" + cl, {-5, "invalid response header line"}},
            {"bad name", H + "X A: a\r\n" + cl, {-5, "invalid response header name"}},
            {"bad value", H + "X-A: a\x7f\r\n" + cl, {-5, "invalid response header value"}},
            {"two lengths",
             H + "Content-Length: 1\r\nContent-Length: 1\r\n\r\nx",
             {-5, "invalid or repeated Content-Length"}},
            {"signed", H + "Content-Length: +1\r\n\r\nx", {-5, "invalid or repeated Content-Length"}},
            {"spaced", H + "Content-Length: 1 0\r\n\r\nx", {-5, "invalid or repeated Content-Length"}},
            {"20 digits",
             H + "Content-Length: 00000000000000000001\r\n\r\nx",
             {-5, "invalid or repeated Content-Length"}},
            {"empty length", H + "Content-Length:\r\n\r\n", {-5, "invalid or repeated Content-Length"}},
            {"gzip, chunked",
             H + "Transfer-Encoding: gzip, chunked\r\n\r\n",
             {-5, "unsupported Transfer-Encoding \"gzip, chunked\""}},
            {"two te",
             H + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
             {-5, "unsupported Transfer-Encoding \"chunked\""}},
            {"gzip", H + "Content-Encoding: gzip\r\n" + cl, {-5, "unsupported Content-Encoding \"gzip\""}},
            {"both",
             H + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
             {-5, "response has both Content-Length and Transfer-Encoding"}},
            {"no framing", H + "\r\n", {-5, "response has neither Content-Length nor chunked framing"}},
            {"65 fields", H + fields(64) + cl, {-6, "response has more than 64 header fields"}},
            {"16385", headOf(16385), {-6, "response head exceeds 16384 bytes"}},
            {"close at once", "", {-3, "nv-dpi closed the connection before answering"}},
        });
}

TEST(ResponseHead, AcceptsItsLimitsAndKeepsFieldsInOrder) {
    KIT_NEED_SOCKET_DIR(dir);
    expectEach(dir / "e.sock",
               {
                   {"16384", headOf(16384), {0, ""}},
                   {"64 fields", H + fields(63) + "Content-Length: 2\r\n\r\nok", {0, ""}, "ok"},
                   {"204 bare", "HTTP/1.1 204\r\n\r\n", {0, ""}},
                   {"304", "HTTP/1.1 304 Not Modified\r\nETag: x\r\n\r\n", {0, ""}},
                   {"204 with length", "HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\nabc", {0, ""}, "abc"},
                   {"identity, CHUNKED",
                    H + "Content-Encoding: IDENTITY\r\nContent-Encoding: identity\r\nTransfer-Encoding: "
                        "CHUNKED\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
                    {0, ""},
                    "abc"},
                   {"spaced length", H + "Content-Length:  3 \t\r\n\r\nabc", {0, ""}, "abc"},
               });
    Script s;
    s.raw = H + "X-B: 1\r\nx-b:  two words \t\r\nX-Empty:\r\nContent-Length: 0\r\n\r\n";
    const socket_test::Exchange x = run(dir / "e.sock", s);
    ASSERT_EQ(x.outcome.code, 0) << x.outcome;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"x-b", "1"}, {"x-b", "two words"}, {"x-empty", ""}, {"content-length", "0"}};
    EXPECT_EQ(x.headers, expected);
    EXPECT_EQ(x.status, 200);
}

TEST(ResponseBody, ChunkedFramingAndItsRefusals) {
    KIT_NEED_SOCKET_DIR(dir);
    const std::string te = H + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string line1024 = "1;" + std::string(1022, 'e');
    const std::string trailer16384 = "X: " + std::string(16384 - 2 - 2 - 3, 't') + "\r\n\r\n";  // line + CRLF + blank
    expectEach(
        dir / "e.sock",
        {
            {"extensions and trailer",
             te + "3;name=v\r\nabc\r\nA\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n",
             {0, ""},
             "abc0123456789"},
            {"1024-byte size line", te + line1024 + "\r\nz\r\n0\r\n\r\n", {0, ""}, "z"},
            {"16384-byte trailer", te + "0\r\n" + trailer16384, {0, ""}},
            {"1025-byte size line", te + line1024 + "e\r\nz\r\n0\r\n\r\n", {-5, "chunk size line exceeds 1024 bytes"}},
            {"16385-byte trailer", te + "0\r\nX: t" + trailer16384, {-6, "chunked trailer exceeds 16384 bytes"}},
            {"semicolon first", te + ";x\r\n", {-5, "invalid chunk size line"}},
            {"empty size", te + "\r\n", {-5, "invalid chunk size line"}},
            {"not hex", te + "g\r\n", {-5, "invalid chunk size line"}},
            {"16 digits", te + "0000000000000001\r\nx\r\n0\r\n\r\n", {-5, "chunk size is too large"}},
            {"no CRLF after data", te + "3\r\nabcX\r\n", {-5, "chunk data is not followed by CRLF"}},
            {"control byte", te + "3\x01\r\n", {-5, "chunk framing has a control byte"}},
            {"bare LF in size", te + "3\nabc\r\n", {-5, "chunk framing has a control byte"}},
            {"trailer without colon", te + "0\r\nbad\r\n\r\n", {-5, "invalid chunked trailer line"}},
            {"closed mid-body",
             te + "5\r\nab",
             {-3, "nv-dpi closed the connection in the middle of the response body"}},
            {"closed mid-length",
             H + "Content-Length: 10\r\n\r\nabcd",
             {-3, "nv-dpi closed the connection in the middle of the response body"}},
            {"closed mid-head", H + "Content-Le", {-3, "nv-dpi closed the connection"}},
        });
}

TEST(ResponseBody, StreamDeliversBytesDecodedBeforeAFramingFault) {
    KIT_NEED_SOCKET_DIR(dir);
    Script s;
    s.raw = H + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\ndeX\r\n";
    s.holdOpen = true;
    kit_fixtures::ScriptedEngine engine(dir / "e.sock", s);
    socket_test::Conn c = socket_test::connect(engine.path());
    char err[512] = {};
    ASSERT_EQ(nv_app_api_send(c.get(), "GET", "/", nullptr, nullptr, 0, 0, 1000, err, sizeof err), 0);
    ASSERT_EQ(nv_app_api_read_head(c.get(), 1000, err, sizeof err), 0);
    std::string got;
    char buf[64];
    size_t n = 0;
    int32_t rc = 0;
    while ((rc = nv_app_api_read_stream(c.get(), buf, sizeof buf, &n, 1000, err, sizeof err)) == NV_APP_API_OK)
        got.append(buf, n);
    EXPECT_EQ(got, "abcde");
    EXPECT_EQ(rc, NV_APP_API_MALFORMED);
    EXPECT_STREQ(err, "chunk data is not followed by CRLF");
}

TEST(ResponseBody, WholeBodyLimits) {
    KIT_NEED_SOCKET_DIR(dir);
    const std::string te = H + "Transfer-Encoding: chunked\r\n\r\n";
    expectEach(
        dir / "e.sock",
        {
            {"length 11 over 10", H + "Content-Length: 11\r\n\r\n", {-6, "response body of 11 bytes exceeds 10 bytes"}},
            {"chunked 11 over 10", te + "b\r\n01234567890\r\n0\r\n\r\n", {-6, "response body exceeds 10 bytes"}},
            {"chunked 10", te + "a\r\n0123456789\r\n0\r\n\r\n", {0, ""}, "0123456789"},
            {"empty", H + "Content-Length: 0\r\n\r\n", {0, ""}},
        },
        10);
    // The empty body is a real buffer of length 0.
    Script s;
    s.raw = H + "Content-Length: 0\r\n\r\n";
    kit_fixtures::ScriptedEngine engine(dir / "e.sock", s);
    socket_test::Conn c = socket_test::connect(engine.path());
    char err[512] = {};
    ASSERT_EQ(nv_app_api_send(c.get(), "GET", "/", nullptr, nullptr, 0, 0, 1000, err, sizeof err), 0);
    ASSERT_EQ(nv_app_api_read_head(c.get(), 1000, err, sizeof err), 0);
    void *data = nullptr;
    size_t len = 99;
    EXPECT_EQ(nv_app_api_read_body(c.get(), 0, 1000, &data, &len, err, sizeof err), 0);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(len, 0u);
    std::free(data);
    EXPECT_EQ(nv_app_api_read_body(c.get(), 0, 1000, nullptr, &len, err, sizeof err), -7);
    EXPECT_STREQ(err, "missing body output");
}

TEST(ResponseBody, TimeOutsAndCallOrder) {
    KIT_NEED_SOCKET_DIR(dir);
    const std::string p = dir / "e.sock";
    {
        Script s;
        s.neverAnswer = true;
        EXPECT_EQ(run(p, s, 1 << 20, 100).outcome, (Outcome{-4, "timed out waiting for nv-dpi"}));
    }
    {
        // A slow body runs out its one deadline (-4); a quiet stream is only idle (2).
        Script s;
        s.raw = H + "Content-Length: 10\r\n\r\nabcdefghij";
        s.splitAt = {s.raw->size() - 10, s.raw->size() - 5};
        s.pauseMs = 400;
        EXPECT_EQ(run(p, s, 1 << 20, 600).outcome, (Outcome{-4, "timed out reading the response body"}));
    }
    Script s;
    s.raw = H + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n";
    s.holdOpen = true;
    kit_fixtures::ScriptedEngine engine(p, s);
    socket_test::Conn c = socket_test::connect(p);
    char err[512] = {};
    EXPECT_EQ(nv_app_api_read_head(c.get(), 0, err, sizeof err), -7);
    EXPECT_STREQ(err, "no response head is pending");
    char buf[16];
    size_t n = 0;
    EXPECT_EQ(nv_app_api_read_stream(c.get(), buf, sizeof buf, &n, 0, err, sizeof err), -7);
    EXPECT_STREQ(err, "no response body is pending");
    ASSERT_EQ(nv_app_api_send(c.get(), "GET", "/", nullptr, nullptr, 0, 0, 1000, err, sizeof err), 0);
    ASSERT_EQ(nv_app_api_read_head(c.get(), 1000, err, sizeof err), 0);
    EXPECT_EQ(nv_app_api_read_stream(c.get(), buf, 0, &n, 0, err, sizeof err), -7);
    EXPECT_STREQ(err, "empty read buffer");
    // Bytes already buffered come back at once, even with a time-out of 0.
    EXPECT_EQ(nv_app_api_read_stream(c.get(), buf, sizeof buf, &n, 0, err, sizeof err), 0);
    EXPECT_EQ(std::string(buf, n), "abc");
    EXPECT_EQ(nv_app_api_read_stream(c.get(), buf, sizeof buf, &n, 50, err, sizeof err), NV_APP_API_IDLE);
    EXPECT_STREQ(err, "timed out waiting for nv-dpi");
}
