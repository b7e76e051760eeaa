// The API wire against a scripted engine: what goes out (checked by h11's server side), what comes
// back, every refusal before a byte is written, the failure mapping and cancellation.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stop_token>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "api/api_error.h"
#include "api/api_wire.h"
#include "base/perform.h"
#include "fixtures/await_task.h"
#include "fixtures/scripted_engine.h"
#include "fixtures/socket_dir.h"
#include "support/oracle.h"
#include "test_support.h"

using kit::APIConnectionError;
using kit::APIHeaders;
using kit::APIRequest;
using kit::APIWire;
using kit::Deadline;
using kit_fixtures::Script;
using kit_fixtures::ScriptedEngine;

namespace kit {
void PrintTo(const APIConnectionError &e, std::ostream *os) { *os << int(e.kind()) << " \"" << e.message() << '"'; }
}  // namespace kit

namespace {

struct Answer {
    int status = 0;
    APIHeaders headers;
    std::string body;
};

// One exchange as the connection runs it: a fresh wire on the queue, the deadline made when the
// item starts, the wire closed on every path, and cancellation aborting the wire.
QCoro::Task<Answer> exchange(kit::SerialQueue &queue, kit::LocalAPIEndpoint endpoint, APIRequest request,
                             std::map<std::string, std::string> extra, double timeout, kit::CancelToken token) {
    auto wire = std::make_shared<APIWire>();
    std::stop_callback onCancel(token, [wire] { wire->abort(); });
    auto work = [=] {
        const Deadline deadline(timeout);
        try {
            wire->connect(endpoint, deadline);
            wire->send(request, "0123456789abcdef0123456789abcdef", extra, deadline);
            auto [status, headers] = wire->readHead(deadline);
            const kit::APIBytes body = wire->readBody(request.maxResponseBytes, deadline);
            wire->close();
            return Answer{status, std::move(headers), body.str()};
        } catch (...) {
            wire->close();
            throw;
        }
    };
    // Named, not a temporary inside the co_await: GCC 12 mishandles the lifetime of temporaries there.
    QCoro::Task<Answer> task = kit::perform(queue, std::move(work));
    co_return co_await std::move(task);
}

Answer run(const std::string &path, const APIRequest &request, std::map<std::string, std::string> extra = {},
           double timeout = 3, kit::CancelToken token = {}) {
    kit::SerialQueue queue("api");
    return kit_fixtures::awaitTask(
        exchange(queue, {path, static_cast<std::uint32_t>(geteuid())}, request, std::move(extra), timeout, token));
}

APIConnectionError connectionError(const std::function<void()> &f) {
    try {
        f();
    } catch (const APIConnectionError &e) {
        return e;
    }
    return APIConnectionError::transport("no error");
}

// Descriptors the process holds now. Tests run one exchange before counting: the first one makes
// what Qt's cross-thread machinery keeps for the rest of the run.
std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Open descriptors once the queues have settled: a cancelled call returns before its queue item
// has closed the socket, so a loaded machine may still be closing it.
std::size_t settledDescriptors(std::size_t baseline) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (openDescriptors() != baseline && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return openDescriptors();
}

APIRequest get(const std::string &target = "/v1/x") {
    APIRequest r;
    r.target = target;
    return r;
}

}  // namespace

TEST(APIWireExchange, ReturnsStatusHeadersAndBodyOnAQueue) {
    KIT_NEED_SOCKET_DIR(dir);
    Script s;
    s.status = 201;
    s.headers = {{"Content-Type", "application/json"}, {"X-Bad", "caf\xff"}};
    s.body = "{\"data\":1}";
    ScriptedEngine engine(dir / "e.sock", s);
    const Answer a = run(engine.path(), get());
    EXPECT_EQ(a.status, 201);
    const APIHeaders expected{{{"content-type", "application/json"},
                               {"x-bad", "caf\xef\xbf\xbd"},
                               {"x-request-id", "0123456789abcdef0123456789abcdef"},
                               {"content-length", "10"}}};
    EXPECT_EQ(a.headers, expected);
    EXPECT_EQ(a.body, s.body);
}

TEST(APIWireExchange, SendsWhatH11ReadsAsTheIntendedRequest) {
    NV_NEED_ORACLE(std::system("/usr/bin/python3 -c 'import h11' 2>/dev/null") == 0, "python3-h11");
    KIT_NEED_SOCKET_DIR(dir);
    ScriptedEngine engine(dir / "e.sock", Script{});
    APIRequest withBody = get("/v1/config?x=%20");
    withBody.method = APIRequest::Method::put;
    withBody.body = "{\"a\":1}";
    withBody.headers = {{"accept", "text/plain"}, {"X-Tab", "a\tb"}};
    APIRequest emptyBody = get();
    emptyBody.method = APIRequest::Method::post;
    emptyBody.body = "";
    emptyBody.contentType = "text/plain";
    APIRequest noBody = get();
    noBody.contentType = "text/plain";
    run(engine.path(), withBody, {{"Accept", "application/json"}});
    run(engine.path(), emptyBody);
    run(engine.path(), noBody, {{"Accept", "application/json"}});
    const auto requests = engine.requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::string id = "[\"X-Request-ID\", \"0123456789abcdef0123456789abcdef\"]";
    const std::string expected[] = {
        "{\"body\": \"{\\\"a\\\":1}\", \"complete\": true, \"headers\": [[\"Host\", \"localhost\"], "
        "[\"Accept\", \"application/json\"], [\"Content-Type\", \"application/json\"], " +
            id +
            ", [\"X-Tab\", \"a\\tb\"], [\"accept\", \"text/plain\"], [\"Content-Length\", \"7\"], "
            "[\"Connection\", \"close\"]], \"http_version\": \"1.1\", \"method\": \"PUT\", \"target\": "
            "\"/v1/config?x=%20\"}",
        "{\"body\": \"\", \"complete\": true, \"headers\": [[\"Host\", \"localhost\"], [\"Content-Type\", "
        "\"text/plain\"], " +
            id +
            ", [\"Content-Length\", \"0\"], [\"Connection\", \"close\"]], \"http_version\": \"1.1\", "
            "\"method\": \"POST\", \"target\": \"/v1/x\"}",
        "{\"body\": \"\", \"complete\": true, \"headers\": [[\"Host\", \"localhost\"], [\"Accept\", "
        "\"application/json\"], " +
            id +
            ", [\"Connection\", \"close\"]], \"http_version\": \"1.1\", \"method\": \"GET\", \"target\": \"/v1/x\"}",
    };
    kit_test::TempDir tmp;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto file = tmp.path() / ("r" + std::to_string(i));
        std::ofstream(file, std::ios::binary) << requests[i];
        const auto r =
            kit_test::runCommand("/usr/bin/python3 " NV_KIT_ORACLE_DIR "/h11_request.py '" + file.string() + "'");
        ASSERT_EQ(r.status, 0) << requests[i];
        EXPECT_EQ(r.output, expected[i] + "\n");
    }
}

TEST(APIWireSend, HeaderRulesBeforeAnythingIsWritten) {
    APIRequest r = get();
    r.headers = {{"Accept", "mine"}, {"content-TYPE", "x/y"}};
    r.body = "b";
    r.contentType = "ignored/type";
    EXPECT_EQ(APIWire::headerBlock(r, "id", {{"Accept", "theirs"}, {"Zed", "z"}}),
              "Accept: mine\nX-Request-ID: id\nZed: z\ncontent-TYPE: x/y");
    struct Case {
        std::map<std::string, std::string> headers, extra;
        std::string target;
        std::string message;
    } cases[] = {
        {{{"x-REQUEST-id", "1"}}, {}, "/", "X-Request-ID is set by the connection."},
        {{}, {{"X-Request-Id", "1"}}, "/", "X-Request-ID is set by the connection."},
        {{{"X-A", "a\rb"}}, {}, "/", "Header X-A contains a line break or NUL."},
        {{}, {{"X-B", "a\nb"}}, "/", "Header X-B contains a line break or NUL."},
        {{{std::string("X-\0C", 4), "v"}}, {}, "/", std::string("Header X-\0C contains a line break or NUL.", 41)},
        {{}, {}, std::string("/a\0b", 4), "The request target contains NUL."},
    };
    for (const Case &c : cases) {
        APIRequest q = get(c.target);
        q.headers = c.headers;
        const APIConnectionError e = connectionError([&] { APIWire::headerBlock(q, "id", c.extra); });
        EXPECT_EQ(e, APIConnectionError::invalidRequest(c.message));
    }
    {
        APIRequest q = get();
        q.headers = {{"X-Tab", "a\tb"}};
        EXPECT_EQ(APIWire::headerBlock(q, "id", {}), "X-Request-ID: id\nX-Tab: a\tb");
    }
}

TEST(APIWireSend, RefusalsOpenNothingOrWriteNothing) {
    KIT_NEED_SOCKET_DIR(dir);
    {
        ScriptedEngine warm(dir / "w.sock", Script{});
        run(warm.path(), get());
    }
    const std::size_t baseline = openDescriptors();
    Script s;
    s.neverAnswer = true;
    auto engine = std::make_unique<ScriptedEngine>(dir / "e.sock", s);
    // A NUL in the path: no socket is opened.
    {
        APIWire wire;
        const auto e = connectionError([&] { wire.connect({dir.path() + std::string("/\0x", 3), 0}, Deadline(1)); });
        EXPECT_EQ(e, APIConnectionError::invalidRequest("The socket path contains NUL."));
        EXPECT_EQ(engine->connections(), 0u);
        wire.close();
    }
    // A NUL in the target: connected, nothing written.
    {
        APIWire wire;
        wire.connect({engine->path(), static_cast<std::uint32_t>(geteuid())}, Deadline(1));
        const auto e = connectionError([&] { wire.send(get(std::string("/\0", 2)), "id", {}, Deadline(1)); });
        EXPECT_EQ(e, APIConnectionError::invalidRequest("The request target contains NUL."));
        // Another control byte is the socket client's refusal, also before writing.
        APIRequest r = get();
        r.headers = {{"X-A", "a\x01"}};
        EXPECT_EQ(connectionError([&] { wire.send(r, "id", {}, Deadline(1)); }),
                  APIConnectionError::invalidRequest("request header value has a control byte"));
        wire.close();
    }
    for (int i = 0; i < 200 && engine->requests().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(engine->requests().size(), 1u);
    EXPECT_EQ(engine->requests()[0], "");
    engine.reset();
    EXPECT_EQ(settledDescriptors(baseline), baseline);
}

TEST(APIWireFailures, MapsCodesToTheErrorCases) {
    KIT_NEED_SOCKET_DIR(dir);
    // A connect time-out (full backlog, nobody accepting) is unavailable.
    const std::string full = dir / "full.sock";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", full.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int f = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(f, reinterpret_cast<sockaddr *>(&a), sizeof a);
        fillers.push_back(f);
    }
    EXPECT_EQ(connectionError([&] { run(full, get(), {}, 0.1); }),
              APIConnectionError::unavailable("connect to " + full + ": Connection timed out"));

    // Cancelling during the connect retry ends it at once with Cancelled.
    {
        std::stop_source source;
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            source.request_stop();
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(run(full, get(), {}, 10, source.get_token()), kit::Cancelled);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        canceller.join();
    }
    for (int f : fillers) close(f);
    close(listener);

    Script quiet;
    quiet.neverAnswer = true;
    {
        ScriptedEngine engine(dir / "q.sock", quiet);
        EXPECT_EQ(connectionError([&] { run(engine.path(), get(), {}, 0.1); }),
                  APIConnectionError::transport("timed out waiting for nv-dpi"));
    }
    Script big;
    big.body = "0123456789A";
    {
        ScriptedEngine engine(dir / "b.sock", big);
        APIRequest r = get();
        r.maxResponseBytes = 10;
        EXPECT_EQ(connectionError([&] { run(engine.path(), r); }),
                  APIConnectionError::malformed("response body of 11 bytes exceeds 10 bytes"));
        // A negative limit counts as 0, never as "no limit".
        r.maxResponseBytes = -1;
        EXPECT_EQ(connectionError([&] { run(engine.path(), r); }),
                  APIConnectionError::malformed("response body of 11 bytes exceeds 0 bytes"));
    }
    EXPECT_EQ(connectionError([&] { run(dir / "none.sock", get()); }),
              APIConnectionError::unavailable("nv-dpi is not listening: " + dir / "none.sock" + " does not exist"));
    EXPECT_EQ(connectionError([&] { run("/", get()); }),
              APIConnectionError::untrusted(
                  "untrusted nv-dpi endpoint: socket path \"/\" must be an absolute path naming a socket"));
}

TEST(APIWireCancel, EndsABlockedReadAtOnceAndClosesTheSocket) {
    KIT_NEED_SOCKET_DIR(dir);
    Script slow;
    slow.body = std::string(100, 'x');
    slow.splitAt = {slow.answer("0123456789abcdef0123456789abcdef").size() - 50};
    slow.pauseMs = 30000;
    {
        ScriptedEngine warm(dir / "w.sock", Script{});
        run(warm.path(), get());
    }
    const std::size_t baseline = openDescriptors();
    auto engine = std::make_unique<ScriptedEngine>(dir / "s.sock", slow);
    for (const int delayMs : {0, 100}) {
        std::stop_source source;
        if (delayMs == 0) source.request_stop();
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            source.request_stop();
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(run(engine->path(), get(), {}, 20, source.get_token()), kit::Cancelled) << delayMs;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        canceller.join();
    }
    engine.reset();
    EXPECT_EQ(settledDescriptors(baseline), baseline);
}
