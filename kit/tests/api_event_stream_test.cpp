// Event streams against the scripted engine: opening checks, events across reads, the idle limit,
// the line limit, every way a body ends, and closing or cancelling from another thread.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "api/api_connection.h"
#include "api/api_error.h"
#include "api/api_event_stream.h"
#include "fixtures/await_task.h"
#include "fixtures/scripted_engine.h"
#include "fixtures/socket_dir.h"
#include "request_text.h"

using kit::APIConnection;
using kit::APIConnectionError;
using kit::APIError;
using kit::APIEventStream;
using kit::SSEEvent;
using kit_fixtures::awaitTask;
using kit_fixtures::EventStream;
using kit_fixtures::Script;
using kit_fixtures::ScriptedEngine;
using namespace std::chrono_literals;

namespace kit {
void PrintTo(const SSEEvent &e, std::ostream *os) { *os << "{" << e.id << "|" << e.type << "|" << e.data << "}"; }
}  // namespace kit

namespace {

kit::LocalAPIEndpoint endpoint(const ScriptedEngine &engine) {
    return {engine.path(), static_cast<std::uint32_t>(geteuid())};
}

std::shared_ptr<APIEventStream> open(const ScriptedEngine &engine, std::optional<std::string> lastEventID = {},
                                     double idleLimit = 10, kit::CancelToken token = {}) {
    APIConnection connection(endpoint(engine), 5);
    return awaitTask(connection.events("/v1/situations/events", std::move(lastEventID), idleLimit, std::move(token)));
}

std::optional<SSEEvent> next(APIEventStream &stream, kit::CancelToken token = {}) {
    return awaitTask(stream.next(std::move(token)));
}

// What a read ends in, as text.
std::string failure(const std::function<void()> &f) {
    try {
        f();
    } catch (const APIConnectionError &e) {
        return std::to_string(int(e.kind())) + " " + e.message();
    } catch (const APIError &e) {
        return "APIError " + std::to_string(e.status()) + " " + e.code();
    } catch (const kit::Cancelled &) {
        return "cancelled";
    }
    return "no error";
}

std::string kind(APIConnectionError::Kind k) { return std::to_string(int(k)); }

std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

TEST(APIEventStream, HandsOutEventsAcrossReadsInOrder) {
    KIT_NEED_SOCKET_DIR(dir);
    EventStream body;
    body.write(": hello\nretry: 1000\n" + EventStream::event("one", "situation", "1") + EventStream::event("two") +
               "data: thr")
        .write("ee\n\n", 100)
        .write("data: a\r")
        .write("\ndata: b\n\n", 20)
        .write("data: x\r\r")
        .heartbeats(2, 10)
        .write("id: 9\ndata: unterminated\n");
    ScriptedEngine engine(dir / "e.sock", Script::events(body));
    auto stream = open(engine);
    EXPECT_TRUE(kit_test::isRequestID(stream->requestID()));
    EXPECT_EQ(stream->headers()["content-type"], "text/event-stream");
    EXPECT_EQ(next(*stream), SSEEvent("1", "situation", "one"));
    EXPECT_EQ(stream->reconnectionTime(), 1000);
    EXPECT_EQ(next(*stream), SSEEvent("1", "message", "two"));
    EXPECT_EQ(next(*stream), SSEEvent("1", "message", "three"));
    EXPECT_EQ(next(*stream), SSEEvent("1", "message", "a\nb"));
    EXPECT_EQ(next(*stream), SSEEvent("1", "message", "x"));
    EXPECT_EQ(next(*stream), std::nullopt);
    EXPECT_EQ(next(*stream), std::nullopt);
    EXPECT_EQ(stream->reconnectionTime(), 1000);
    const std::string request = engine.requests().at(0);
    EXPECT_EQ(request.rfind("GET /v1/situations/events HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(request.find("\r\nAccept: text/event-stream\r\n"), std::string::npos);
    EXPECT_EQ(request.find("Last-Event-ID"), std::string::npos);
    EXPECT_NE(request.find("\r\nX-Request-ID: " + stream->requestID() + "\r\n"), std::string::npos);
    stream->close();
    stream->close();
}

TEST(APIEventStream, OpeningChecks) {
    KIT_NEED_SOCKET_DIR(dir);
    Script charset = Script::events(EventStream().write(EventStream::event("ok")));
    charset.headers = {{"Content-Type", " Text/Event-Stream ; charset=utf-8"}};
    Script json = charset;
    json.headers = {{"Content-Type", "application/json"}};
    Script noEcho = json;
    noEcho.echoRequestID = false;
    ScriptedEngine engine(dir / "e.sock", charset, {json, noEcho, Script::refusal(503, "busy")});
    EXPECT_EQ(next(*open(engine)), SSEEvent("", "message", "ok"));
    EXPECT_EQ(failure([&] { open(engine); }),
              kind(APIConnectionError::Kind::malformed) + " The event stream is not text/event-stream.");
    const std::string echo = failure([&] { open(engine); });
    EXPECT_TRUE(kit_test::hasRequestIDBetween(
        echo, kind(APIConnectionError::Kind::malformed) + " The event stream's X-Request-ID does not echo request ", "."))
        << echo;
    EXPECT_EQ(failure([&] { open(engine); }), "APIError 503 busy");
}

TEST(APIEventStream, LastEventIDHeader) {
    KIT_NEED_SOCKET_DIR(dir);
    ScriptedEngine engine(dir / "e.sock", Script::events(EventStream()));
    open(engine, "");
    open(engine, "41");
    EXPECT_EQ(failure([&] { open(engine, "4\n2"); }),
              kind(APIConnectionError::Kind::invalidRequest) + " Header Last-Event-ID contains a line break or NUL.");
    // The refused header ends the third exchange after connecting, before a byte is written.
    std::vector<std::string> requests;
    for (const std::string &r : engine.requests())
        if (!r.empty()) requests.push_back(r);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].find("\r\nLast-Event-ID: \r\n"), std::string::npos) << requests[0];
    EXPECT_NE(requests[1].find("\r\nLast-Event-ID: 41\r\n"), std::string::npos) << requests[1];
}

TEST(APIEventStream, IdleLimit) {
    KIT_NEED_SOCKET_DIR(dir);
    EventStream quiet;
    quiet.end = EventStream::End::hold;
    EventStream beating;
    beating.heartbeats(10, 100).write(EventStream::event("alive"), 100);
    beating.end = EventStream::End::hold;
    ScriptedEngine engine(dir / "e.sock", Script::events(quiet), {Script::events(beating)});
    auto silent = open(engine, {}, 0.2);
    EXPECT_EQ(failure([&] { next(*silent); }),
              kind(APIConnectionError::Kind::transport) + " nv-dpi sent no event or heartbeat for 0.2 s.");
    EXPECT_EQ(next(*silent), std::nullopt);
    auto kept = open(engine, {}, 0.6);
    EXPECT_EQ(next(*kept), SSEEvent("", "message", "alive"));
    EXPECT_EQ(APIEventStream::idleMessage(45), "nv-dpi sent no event or heartbeat for 45 s.");
    EXPECT_EQ(APIEventStream::idleMessage(1e6), "nv-dpi sent no event or heartbeat for 1000000 s.");
}

TEST(APIEventStream, LineLimitAndEndings) {
    KIT_NEED_SOCKET_DIR(dir);
    const std::size_t limit = std::size_t(kit::SSEParser::maxEventBytes);
    EventStream exact;
    exact.write(":" + std::string(limit - 1, 'x')).write("\n" + EventStream::event("after"));
    EventStream over;
    over.write(EventStream::event("before") + ":" + std::string(limit, 'x'));
    over.end = EventStream::End::hold;
    EventStream cut;
    cut.write(EventStream::event("kept") + "data: hal");
    cut.end = EventStream::End::close;
    EventStream broken;
    broken.write(EventStream::event("first")).write("", 50);
    broken.end = EventStream::End::brokenChunk;
    ScriptedEngine engine(dir / "e.sock",
                          Script::events(exact), {Script::events(over), Script::events(cut), Script::events(broken)});
    EXPECT_EQ(next(*open(engine)), SSEEvent("", "message", "after"));
    // Reads of 64 KiB hand the event out long before the line passes the limit.
    auto s = open(engine);
    EXPECT_EQ(next(*s), SSEEvent("", "message", "before"));
    EXPECT_EQ(failure([&] { next(*s); }),
              kind(APIConnectionError::Kind::malformed) + " An event stream line exceeds 1048832 bytes.");
    EXPECT_EQ(next(*s), std::nullopt);
    s = open(engine);
    EXPECT_EQ(next(*s), SSEEvent("", "message", "kept"));
    EXPECT_EQ(failure([&] { next(*s); }), kind(APIConnectionError::Kind::transport) +
                                              " nv-dpi closed the connection in the middle of the response body");
    // The socket client drops what it decoded in a read that meets the broken chunk, so the event
    // before it comes out only when the two arrive in separate reads.
    s = open(engine);
    std::string broke = failure([&] { EXPECT_EQ(next(*s), SSEEvent("", "message", "first")); });
    if (broke == "no error") broke = failure([&] { next(*s); });
    EXPECT_EQ(broke.substr(0, 2), kind(APIConnectionError::Kind::malformed) + " ") << broke;
    EXPECT_EQ(next(*s), std::nullopt);
}

TEST(APIEventStreamCancel, CloseCancellationAndReleaseEndAtOnceAndCloseTheSocket) {
    KIT_NEED_SOCKET_DIR(dir);
    {
        // Every pool thread keeps a wake-up descriptor for as long as it lives: start as many as
        // the test keeps busy at once before counting.
        EventStream held;
        held.end = EventStream::End::hold;
        ScriptedEngine warm(dir / "w.sock", Script::events(held));
        std::vector<std::shared_ptr<APIEventStream>> streams;
        std::vector<QCoro::Task<std::optional<SSEEvent>>> reads;
        for (int k = 0; k < 4; ++k) {
            streams.push_back(open(warm));
            reads.push_back(streams.back()->next());
        }
        ASSERT_TRUE(eventually([&] { return warm.requests().size() == 4; }));
        for (auto &s : streams) s->close();
        for (auto &r : reads) EXPECT_EQ(failure([&] { awaitTask(std::move(r)); }), "cancelled");
    }
    const std::size_t baseline = openDescriptors();
    {
        EventStream held;
        held.write(EventStream::event("first"));
        held.end = EventStream::End::hold;
        Script opening = Script::events(EventStream());
        opening.neverAnswer = true;
        ScriptedEngine engine(dir / "e.sock", Script::events(held), {Script::events(held), Script::events(held), opening});

        auto closed = open(engine);
        EXPECT_EQ(next(*closed), SSEEvent("", "message", "first"));
        std::thread closer([&] {
            std::this_thread::sleep_for(50ms);
            closed->close();
        });
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(failure([&] { next(*closed); }), "cancelled");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        closer.join();
        EXPECT_EQ(next(*closed), std::nullopt);
        closed->close();

        auto cancelled = open(engine);
        std::stop_source stop;
        std::thread canceller([&] {
            std::this_thread::sleep_for(50ms);
            stop.request_stop();
        });
        EXPECT_EQ(next(*cancelled), SSEEvent("", "message", "first"));
        start = std::chrono::steady_clock::now();
        EXPECT_EQ(failure([&] { next(*cancelled, stop.get_token()); }), "cancelled");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        canceller.join();

        // Released without close(): the engine sees the connection end.
        open(engine).reset();

        std::stop_source stopOpening;
        std::thread openingCanceller([&] {
            eventually([&] { return engine.requests().size() == 4; });
            stopOpening.request_stop();
        });
        EXPECT_EQ(failure([&] { open(engine, {}, 10, stopOpening.get_token()); }), "cancelled");
        openingCanceller.join();
    }
    EXPECT_TRUE(eventually([&] { return openDescriptors() == baseline; })) << openDescriptors() << " vs " << baseline;

}
