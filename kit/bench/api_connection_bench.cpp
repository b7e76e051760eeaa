// The typed connection's costs: decoding a 1 MiB envelope into an untyped value and into a record
// against the reader's bare strict parse of the same body; a capabilities() round trip against the
// scripted engine; and an event stream's latency from the blank line being written to next()
// returning (p50 and p99 in microseconds).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "api/api_connection.h"
#include "api/api_event_stream.h"
#include "fixtures/await_task.h"
#include "fixtures/scripted_engine.h"
#include "fixtures/socket_dir.h"

namespace {

using kit_fixtures::Script;
using kit_fixtures::ScriptedEngine;

const std::string kID = "0123456789abcdef0123456789abcdef";

void needApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "nv-kit-bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

struct Rows {
    struct Row {
        std::string name;
        std::int64_t count;
        double share;
    };
    std::vector<Row> rows;
    static constexpr std::string_view typeName = "Rows";
    static Rows decode(const kit::json5::Decoder &d) {
        Rows out;
        for (const kit::json5::Decoder &r : d.requiredMember("rows").elements())
            out.rows.push_back({r.requiredMember("name").decodeString(), r.requiredMember("count").decodeInt64(),
                                r.requiredMember("share").decodeDouble()});
        return out;
    }
};

std::string rowsData() {
    std::string data = "{\"rows\":[";
    for (int i = 0; data.size() < 1048000; ++i)
        data += std::string(i ? "," : "") + "{\"name\":\"row-" + std::to_string(i) + "\",\"count\":" + std::to_string(i) +
                ",\"share\":0." + std::to_string(i % 97 + 1) + "}";
    return data + "]}";
}

std::string envelopeBody() {
    return "{\"request_id\":\"" + kID + "\",\"engine_instance\":\"e1\",\"data\":" + rowsData() + "}";
}

const kit::APIHeaders kHeaders{{{"x-request-id", kID}, {"content-type", "application/json"}}};

void BM_DecodeEnvelopeAsValue(benchmark::State &state) {
    const kit::APIBytes body = kit::APIBytes::copy(envelopeBody());
    for (auto _ : state)
        benchmark::DoNotOptimize(kit::APIConnection::decode<kit::APIJSONValue>(200, kHeaders, body, kID, {200}));
    state.SetBytesProcessed(std::int64_t(state.iterations() * body.size()));
}

void BM_DecodeEnvelopeAsRecord(benchmark::State &state) {
    const kit::APIBytes body = kit::APIBytes::copy(envelopeBody());
    for (auto _ : state) benchmark::DoNotOptimize(kit::APIConnection::decode<Rows>(200, kHeaders, body, kID, {200}));
    state.SetBytesProcessed(std::int64_t(state.iterations() * body.size()));
}

void BM_StrictParseOnly(benchmark::State &state) {
    const std::string body = envelopeBody();
    for (auto _ : state) benchmark::DoNotOptimize(kit::json5::parse(body, kit::json5::Syntax::strict));
    state.SetBytesProcessed(std::int64_t(state.iterations() * body.size()));
}

void BM_CapabilitiesRoundTrip(benchmark::State &state) {
    needApplication();
    std::string why;
    auto dir = kit_fixtures::SocketDir::make(&why);
    if (!dir) {
        state.SkipWithError(why.c_str());
        return;
    }
    ScriptedEngine engine(*dir / "e.sock",
                          Script::withData("{\"api_version\":1,\"required_features\":[],\"engine_instance\":\"e1\","
                                           "\"operations\":[{\"name\":\"a\",\"class\":\"read\",\"available\":true}],"
                                           "\"catalogue\":{\"available\":true},\"policy_publication\":{\"available\""
                                           ":true},\"live\":{\"available\":true}}",
                                           "e1"));
    kit::APIConnection connection({engine.path(), static_cast<std::uint32_t>(geteuid())}, 5);
    for (auto _ : state) benchmark::DoNotOptimize(kit_fixtures::awaitTask(connection.capabilities()));
}

// An engine side written by the benchmark itself, so each event goes out exactly when timed.
void BM_EventLatency(benchmark::State &state) {
    needApplication();
    std::string why;
    auto dir = kit_fixtures::SocketDir::make(&why);
    if (!dir) {
        state.SkipWithError(why.c_str());
        return;
    }
    const std::string path = *dir / "e.sock";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(listener, 4) != 0) {
        state.SkipWithError("cannot listen");
        return;
    }
    int peer = -1;
    std::thread acceptor([&] {
        peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        const std::string request = kit_fixtures::readRequest(peer);
        const std::size_t at = request.find("X-Request-ID: ");
        const std::string id = at == std::string::npos ? std::string() : request.substr(at + 14, 32);
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nX-Request-ID: " + id +
                                 "\r\nTransfer-Encoding: chunked\r\n\r\n";
        (void)!write(peer, head.data(), head.size());
    });
    kit::APIConnection connection({path, static_cast<std::uint32_t>(geteuid())}, 5);
    auto stream = kit_fixtures::awaitTask(connection.events("/v1/situations/events", {}, 45));
    acceptor.join();
    const std::string event = "data: 0123456\n\n";
    const std::string chunk = "f\r\n" + event + "\r\n";
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        (void)!write(peer, chunk.data(), chunk.size());
        benchmark::DoNotOptimize(kit_fixtures::awaitTask(stream->next()));
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    stream->close();
    close(peer);
    close(listener);
}

}  // namespace

BENCHMARK(BM_DecodeEnvelopeAsValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeEnvelopeAsRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CapabilitiesRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EventLatency)->Unit(benchmark::kMicrosecond);
