// The API connection against the scripted engine: typed sends, text, capabilities, requests in
// turn, the busy retry on the manual clock, and cancellation wherever a request may be waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "api/api_connection.h"
#include "api/api_error.h"
#include "fixtures/await_task.h"
#include "fixtures/scripted_engine.h"
#include "fixtures/socket_dir.h"
#include "request_text.h"

using kit::APIConnection;
using kit::APIConnectionError;
using kit::APIError;
using kit::APIJSONValue;
using kit::APIRequest;
using kit_fixtures::awaitTask;
using kit_fixtures::Script;
using kit_fixtures::ScriptedEngine;
using namespace std::chrono_literals;

namespace {

kit::LocalAPIEndpoint endpoint(const ScriptedEngine &engine) {
    return {engine.path(), static_cast<std::uint32_t>(geteuid())};
}

APIRequest get(std::string target = "/v1/x") {
    APIRequest r;
    r.target = std::move(target);
    return r;
}

std::string header(const std::string &request, const std::string &name) { return kit_test::headerValue(request, name); }

std::size_t count(const std::string &request, const std::string &name) { return kit_test::headerCount(request, name); }

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

template <class T>
QCoro::Task<std::pair<T, T>> both(QCoro::Task<T> a, QCoro::Task<T> b) {
    T first = co_await std::move(a);
    T second = co_await std::move(b);
    co_return std::pair<T, T>{std::move(first), std::move(second)};
}

std::string capabilitiesData(const std::string &instance) {
    return "{\"api_version\":1,\"required_features\":[],\"engine_instance\":\"" + instance +
           "\",\"operations\":[],\"catalogue\":{\"available\":true},\"policy_publication\":{\"available\":true},"
           "\"live\":{\"available\":true}}";
}

}  // namespace

TEST(APIConnection, SendsTypedRequestsWithFreshIDsAndAnAcceptHeader) {
    KIT_NEED_SOCKET_DIR(dir);
    ScriptedEngine engine(dir / "e.sock", Script::withData("{\"n\":1}", "inst-7"));
    APIConnection connection(endpoint(engine), 5);
    const auto first = awaitTask(connection.send<APIJSONValue>(get()));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.engineInstance, "inst-7");
    EXPECT_EQ(first.data.encode(), "{\"n\":1}");
    EXPECT_EQ(first.body.view().substr(0, 14), "{\"request_id\":");
    APIRequest own = get();
    own.headers = {{"ACCEPT", "application/x"}};
    const auto second = awaitTask(connection.send<APIJSONValue>(own));
    const auto requests = engine.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(header(requests[0], "accept"), "application/json");
    EXPECT_EQ(header(requests[1], "accept"), "application/x");
    EXPECT_EQ(count(requests[1], "accept"), 1u);
    EXPECT_TRUE(kit_test::isRequestID(first.requestID));
    EXPECT_EQ(header(requests[0], "x-request-id"), first.requestID);
    EXPECT_NE(first.requestID, second.requestID);
}

TEST(APIConnection, RequestsRunInTurnEachWithItsOwnBudget) {
    KIT_NEED_SOCKET_DIR(dir);
    Script slow = Script::withData("1");
    slow.answerDelayMs = 1200;
    ScriptedEngine engine(dir / "e.sock", slow);
    APIConnection connection(endpoint(engine), 2.0);
    const auto [a, b] = awaitTask(both(connection.send<APIJSONValue>(get()), connection.send<APIJSONValue>(get())));
    EXPECT_EQ(a.data, APIJSONValue{std::int64_t(1)});
    EXPECT_EQ(b.data, APIJSONValue{std::int64_t(1)});
}

TEST(APIConnection, TextChecksEchoAndMediaType) {
    KIT_NEED_SOCKET_DIR(dir);
    Script metrics;
    metrics.headers = {{"Content-Type", "text/plain; version=0.0.4"}};
    metrics.body = "nv_up 1\n";
    Script noEcho = metrics;
    noEcho.echoRequestID = false;
    Script wrongType = metrics;
    wrongType.headers = {{"Content-Type", "application/json"}};
    ScriptedEngine engine(dir / "e.sock", metrics, {noEcho, wrongType, Script::refusal(404, "not_found")});
    APIConnection connection(endpoint(engine), 5);
    EXPECT_EQ(awaitTask(connection.text("/v1/metrics", "text/plain")).str(), "nv_up 1\n");
    EXPECT_EQ(header(engine.requests()[0], "accept"), "text/plain");
    try {
        awaitTask(connection.text("/v1/metrics", "text/plain"));
        ADD_FAILURE();
    } catch (const APIConnectionError &e) {
        EXPECT_TRUE(kit_test::hasRequestIDBetween(e.message(), "/v1/metrics's X-Request-ID does not echo request ", "."))
            << e.message();
    }
    try {
        awaitTask(connection.text("/v1/metrics", "text/plain"));
        ADD_FAILURE();
    } catch (const APIConnectionError &e) {
        EXPECT_EQ(e, APIConnectionError::malformed("/v1/metrics is not text/plain."));
    }
    try {
        awaitTask(connection.text("/v1/metrics", "text/plain"));
        ADD_FAILURE();
    } catch (const APIError &e) {
        EXPECT_EQ(e.status(), 404);
        EXPECT_EQ(e.code(), "not_found");
    }
}

TEST(APIConnection, CapabilitiesMustComeFromTheAnsweringInstance) {
    KIT_NEED_SOCKET_DIR(dir);
    ScriptedEngine engine(dir / "e.sock",
                          Script::withData(capabilitiesData("e1"), "e1"),
                          {Script::withData(capabilitiesData("e2"), "e1"),
                           Script::withData("{\"api_version\":2,\"required_features\":[]}")});
    APIConnection connection(endpoint(engine), 5);
    EXPECT_EQ(awaitTask(connection.capabilities()).engineInstance, "e1");
    EXPECT_EQ(engine.requests()[0].rfind("GET /v1/capabilities HTTP/1.1\r\n", 0), 0u);
    try {
        awaitTask(connection.capabilities());
        ADD_FAILURE();
    } catch (const APIConnectionError &e) {
        EXPECT_EQ(e, APIConnectionError::malformed("Capabilities name nv-dpi instance e2, but the answer came from e1."));
    }
    try {
        awaitTask(connection.capabilities());
        ADD_FAILURE();
    } catch (const APIConnectionError &e) {
        EXPECT_EQ(e.kind(), APIConnectionError::Kind::updateRequired);
    }
}

TEST(APIConnection, RequestIDs) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = APIConnection::newRequestID();
        ASSERT_TRUE(kit_test::isRequestID(id)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(APIConnectionCancel, InTheQueueAndInSendEndAtOnceAndCloseTheSocket) {
    KIT_NEED_SOCKET_DIR(dir);
    Script silent = Script::withData("1");
    silent.neverAnswer = true;
    {
        ScriptedEngine warm(dir / "w.sock", Script::withData("1"));
        APIConnection c(endpoint(warm), 5);
        awaitTask(c.send<APIJSONValue>(get()));
    }
    const std::size_t baseline = openDescriptors();
    {
        ScriptedEngine engine(dir / "e.sock", silent);
        APIConnection connection(endpoint(engine), 30);
        std::stop_source blockedStop, queuedStop;
        auto blocked = connection.send<APIJSONValue>(get(), blockedStop.get_token());
        auto queued = connection.send<APIJSONValue>(get(), queuedStop.get_token());
        ASSERT_TRUE(eventually([&] { return engine.requests().size() == 1; }));
        std::thread canceller([&] { queuedStop.request_stop(); });
        auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(awaitTask(std::move(queued)), kit::Cancelled);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        canceller.join();
        std::thread canceller2([&] { blockedStop.request_stop(); });
        start = std::chrono::steady_clock::now();
        EXPECT_THROW(awaitTask(std::move(blocked)), kit::Cancelled);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        canceller2.join();
        // The queued request never reached the engine.
        EXPECT_EQ(engine.connections(), 1u);
        std::stop_source early;
        early.request_stop();
        EXPECT_THROW(awaitTask(connection.send<APIJSONValue>(get(), early.get_token())), kit::Cancelled);
    }
    EXPECT_TRUE(eventually([&] { return openDescriptors() == baseline; })) << openDescriptors() << " vs " << baseline;
}

namespace {

// The manual clock starts at the epoch; deadlines are counted from it.
struct BusyRun {
    std::size_t attempts = 0;
    std::vector<std::chrono::milliseconds> waits;
    std::string outcome;
};

// Runs one busy retry, advancing the manual clock a millisecond at a time while a sleep lasts, and
// noting each sleep's length.
BusyRun busyRun(const kit_fixtures::SocketDir &dir, const std::vector<Script> &scripts,
                std::chrono::system_clock::duration deadlineIn, bool cancelInSleep = false) {
    ScriptedEngine engine(dir / "e.sock", scripts.front(), {scripts.begin() + 1, scripts.end()});
    kit::ManualClock clock;
    APIConnection connection(endpoint(engine), 5, clock);
    std::stop_source stop;
    std::atomic<bool> done{false};
    BusyRun run;
    std::thread driver([&] {
        while (!done) {
            if (clock.sleepers() == 0) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            if (cancelInSleep) {
                stop.request_stop();
                return;
            }
            // One sleep ends when its sleeper wakes; a later one belongs to the next attempt.
            const std::size_t attempt = engine.connections();
            std::chrono::milliseconds waited{0};
            while (clock.sleepers() > 0 && engine.connections() == attempt) {
                clock.advance(1ms);
                ++waited;
                if (waited.count() % 100 == 0) std::this_thread::sleep_for(0ms);
            }
            run.waits.push_back(waited);
        }
    });
    try {
        auto response = awaitTask(connection.sendRetryingBusy<APIJSONValue>(get(), clock.wallTime() + deadlineIn,
                                                                            stop.get_token()));
        run.outcome = "data " + response.data.encode();
    } catch (const APIError &e) {
        run.outcome = "APIError " + std::to_string(e.status());
    } catch (const APIConnectionError &e) {
        run.outcome = "transport " + e.message();
    } catch (const kit::Cancelled &) {
        run.outcome = "cancelled";
    }
    done = true;
    driver.join();
    run.attempts = engine.connections();
    const auto requests = engine.requests();
    std::set<std::string> ids;
    for (const std::string &r : requests) ids.insert(header(r, "x-request-id"));
    EXPECT_EQ(ids.size(), requests.size()) << "each attempt has its own request ID";
    return run;
}

}  // namespace

TEST(APIConnectionBusyRetry, WaitsWhatRetryAfterAsksWithinTheDeadline) {
    KIT_NEED_SOCKET_DIR(dir);
    const Script ok = Script::withData("1");
    auto busy = [](std::optional<std::string> after) { return Script::refusal(429, "busy", std::move(after)); };
    struct Row {
        const char *name;
        std::vector<Script> scripts;
        std::chrono::system_clock::duration deadline;
        std::size_t attempts;
        std::vector<std::chrono::milliseconds> waits;
        std::string outcome;
    };
    const std::vector<Row> rows = {
        {"Retry-After 3", {busy("3"), ok}, 10s, 2, {3000ms}, "data 1"},
        {"Retry-After 30 throws at once", {busy("30"), ok}, 10s, 1, {}, "APIError 429"},
        {"absent waits 1 s", {busy({}), busy("0"), ok}, 10s, 3, {1000ms, 1000ms}, "data 1"},
        {"ending exactly at the deadline throws", {busy("3"), ok}, 3s, 1, {}, "APIError 429"},
        {"huge Retry-After throws", {busy("9223372036854775807"), ok}, 10s, 1, {}, "APIError 429"},
        {"a past deadline makes one attempt", {busy("1"), ok}, -5s, 1, {}, "APIError 429"},
        {"503 retryable throws at once", {Script::refusal(503, "busy", {}, true), ok},
         10s, 1, {}, "APIError 503"},
        {"the deadline ends the retries", {busy("4")}, 10s, 3, {4000ms, 4000ms}, "APIError 429"},
    };
    for (const Row &r : rows) {
        const BusyRun run = busyRun(dir, r.scripts, r.deadline);
        EXPECT_EQ(run.outcome, r.outcome) << r.name;
        EXPECT_EQ(run.attempts, r.attempts) << r.name;
        EXPECT_EQ(run.waits, r.waits) << r.name;
    }
    Script dropped;
    dropped.raw = "";
    const BusyRun transport = busyRun(dir, {dropped, ok}, 10s);
    EXPECT_EQ(transport.attempts, 1u);
    EXPECT_EQ(transport.outcome, "transport nv-dpi closed the connection before answering");
    const BusyRun cancelled = busyRun(dir, {busy("3"), ok}, 10s, true);
    EXPECT_EQ(cancelled.outcome, "cancelled");
    EXPECT_EQ(cancelled.attempts, 1u);
}

TEST(APIConnectionBusyRetry, WaitIsComparedWithTheTimeLeft) {
    using kit::EngineTransport;
    const auto now = std::chrono::system_clock::time_point{} + 1000h;
    EXPECT_EQ(EngineTransport::busyWait(INT64_MAX, now, now + 10s), std::nullopt);
    EXPECT_EQ(EngineTransport::busyWait(INT64_MAX, now, std::chrono::system_clock::time_point::max()), std::nullopt);
    EXPECT_EQ(EngineTransport::busyWait(3, now, std::chrono::system_clock::time_point::min()), std::nullopt);
    EXPECT_EQ(EngineTransport::busyWait(3, now, now + 3s), std::nullopt);
    EXPECT_EQ(EngineTransport::busyWait(3, now, now + 3s + 1ns), std::chrono::nanoseconds(3s));
    EXPECT_EQ(EngineTransport::busyWait(-4, now, now + 3s), std::chrono::nanoseconds(1s));
}
