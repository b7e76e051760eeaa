/* The event-stream and chunked-body layer over a real loop and a raw client: the exact bytes
 * on the wire and the answer of every call, driven from the streams' own drained hooks. */
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "api/api_chunked.h"
#include "api/api_sse.h"
#include "http_test_support.h"

namespace {

/* One scripted stream: each step runs when everything written before it has been sent. */
struct Script {
    bool chunked = false;
    uint32_t cap = 0;
    std::vector<std::function<void(Script &)>> steps;
    size_t next = 0;
    nv_api_request *request = nullptr;
    nv_api_sse sse{};
    nv_api_chunked body{};
    std::vector<int> results;
    bool released = false;

    void note(int rc) { results.push_back(rc); }
    void release()
    {
        if (released) return;
        released = true;
        nv_api_request_release(request);
    }
};

std::mutex g_mutex;
std::condition_variable g_done;
Script *g_script = nullptr;

void run_next(Script &s)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (s.released || s.next >= s.steps.size()) return;
    s.steps[s.next++](s);
    g_done.notify_all();
}

void on_cancel(nv_api_request *, void *arg)
{
    auto *s = static_cast<Script *>(arg);
    std::lock_guard<std::mutex> lock(g_mutex);
    s->release();
    g_done.notify_all();
}

void sse_drained(nv_api_sse *, void *arg) { run_next(*static_cast<Script *>(arg)); }
void body_drained(nv_api_chunked *, void *arg) { run_next(*static_cast<Script *>(arg)); }

void scripted(nv_api_request *r, void *)
{
    Script *s;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        s = g_script;
    }
    s->request = r;
    nv_api_request_hooks rh{nullptr, on_cancel};
    nv_api_request_set_hooks(r, &rh, s);
    bool started;
    if (s->chunked) {
        nv_api_chunked_hooks hooks{body_drained};
        started = nv_api_chunked_start(&s->body, r, "application/json", s->cap, &hooks, s);
    } else {
        nv_api_sse_hooks hooks{sse_drained, nullptr};
        started = nv_api_sse_start(&s->sse, r, &hooks, s);
    }
    if (!started) {
        std::lock_guard<std::mutex> lock(g_mutex);
        s->release();
        g_done.notify_all();
        return;
    }
    /* the chunked stream has nothing pending yet: its first step runs now */
    if (s->chunked) run_next(*s);
}

void register_routes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        static const nv_api_route route{NV_API_GET, "/v1/test/script", NV_API_BODY_NONE, 0, nullptr, 2000,
                                        scripted, nullptr};
        ASSERT_EQ(nv_api_route_register(&route), 0);
    });
}

/* Raw bytes from the socket until `until` holds or the peer closes; closed tells which. */
std::string read_raw(apitest::Client &c, const std::function<bool(const std::string &)> &until, bool *closed,
                     int timeout_ms = 30000)
{
    std::string bytes;
    *closed = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!until(bytes)) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now())
                           .count());
        pollfd p{c.fd(), POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) break;
        char tmp[65536];
        ssize_t n = recv(c.fd(), tmp, sizeof tmp, 0);
        if (n <= 0) {
            *closed = true;
            break;
        }
        bytes.append(tmp, size_t(n));
    }
    return bytes;
}

class StreamLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_routes();
        server = std::make_unique<apitest::Server>();
    }
    void TearDown() override
    {
        server.reset();
        std::lock_guard<std::mutex> lock(g_mutex);
        g_script = nullptr;
    }
    void run(Script &s)
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_script = &s;
    }
    /* Waits until the script has released its request. */
    bool wait_released(Script &s)
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        return g_done.wait_for(lock, std::chrono::seconds(30), [&] { return s.released; });
    }
    std::unique_ptr<apitest::Server> server;
};

const std::string kGet = apitest::get("/v1/test/script");

TEST_F(StreamLayer, EventFramingAndRefusedEvents)
{
    std::string long_id(243, 'i');
    Script s;
    s.steps = {
        [&](Script &x) {
            x.note(nv_api_sse_event(&x.sse, "42", "snapshot_end", "abc", 3));
            /* refused before anything is written, even while the first write is being sent */
            x.note(nv_api_sse_event(&x.sse, nullptr, "e", "a\nb", 3));
            x.note(nv_api_sse_event(&x.sse, nullptr, "e", "a\rb", 3));
            x.note(nv_api_sse_event(&x.sse, nullptr, "e", "a\0b", 3));
            x.note(nv_api_sse_event(&x.sse, nullptr, "has space", "x", 1));
            x.note(nv_api_sse_event(&x.sse, "", "e", "x", 1));
            x.note(nv_api_sse_event(&x.sse, "\x7f", "e", "x", 1));
            x.note(nv_api_sse_event(&x.sse, nullptr, "e", nullptr, 0));
            x.note(nv_api_sse_event(&x.sse, nullptr, "e", "x", 0));
            x.note(nv_api_sse_event(&x.sse, (long_id + "i").c_str(), nullptr, "x", 1));
            x.note(nv_api_sse_event(&x.sse, nullptr, "e", "x", 1));
            x.note(nv_api_sse_writable(&x.sse));
        },
        [&](Script &x) { x.note(nv_api_sse_event(&x.sse, long_id.c_str(), nullptr, "z", 1)); },
        [&](Script &x) {
            nv_api_sse_close(&x.sse);
            x.note(nv_api_sse_event(&x.sse, nullptr, "e", "x", 1));
            x.release();
        },
    };
    run(s);
    apitest::Client c(server->path());
    c.send(kGet);
    apitest::Reply reply = c.read();
    ASSERT_TRUE(wait_released(s));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "text/event-stream");
    EXPECT_EQ(reply.header("Connection"), "close");
    EXPECT_EQ(reply.body, "retry: 1000\n\nid: 42\nevent: snapshot_end\ndata: abc\n\nid: " + long_id + "\ndata: z\n\n");
    EXPECT_TRUE(reply.closed);
    std::vector<int> want{0, EINVAL, EINVAL, EINVAL, EINVAL, EINVAL, EINVAL, EINVAL, EINVAL, EMSGSIZE, EBUSY, 0,
                          0, ENOTCONN};
    EXPECT_EQ(s.results, want);
}

TEST_F(StreamLayer, DataUpToOneMebibyte)
{
    std::string big(NV_API_SSE_MAX_DATA + 1, 'd');
    Script s;
    s.steps = {
        [&](Script &x) {
            x.note(nv_api_sse_event(&x.sse, nullptr, "big", big.data(), big.size()));
            x.note(nv_api_sse_event(&x.sse, nullptr, "big", big.data(), big.size() - 1));
        },
        [&](Script &x) {
            nv_api_sse_close(&x.sse);
            x.release();
        },
    };
    run(s);
    apitest::Client c(server->path());
    c.send(kGet);
    apitest::Reply reply = c.read();
    ASSERT_TRUE(wait_released(s));
    EXPECT_EQ(reply.body, "retry: 1000\n\nevent: big\ndata: " + big.substr(1) + "\n\n");
    EXPECT_EQ(s.results, (std::vector<int>{EMSGSIZE, 0}));
}

TEST_F(StreamLayer, FailEndsWithErrorEventInOrder)
{
    Script s;
    s.steps = {
        [&](Script &x) {
            x.note(nv_api_sse_fail(&x.sse, "7", R"({"code":"internal_error"})", 25));
            x.note(nv_api_sse_open(&x.sse));
            x.note(nv_api_sse_fail(&x.sse, nullptr, "{}", 2));
            x.release();
        },
    };
    run(s);
    apitest::Client c(server->path());
    c.send(kGet);
    apitest::Reply reply = c.read();
    ASSERT_TRUE(wait_released(s));
    EXPECT_EQ(reply.body, "retry: 1000\n\nid: 7\nevent: error\ndata: {\"code\":\"internal_error\"}\n\n");
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(s.results, (std::vector<int>{0, 0, ENOTCONN}));
}

TEST_F(StreamLayer, FailWhileWriteIsBeingSentAborts)
{
    std::string big(NV_API_SSE_MAX_DATA, 'd');
    Script s;
    s.steps = {
        [&](Script &x) {
            x.note(nv_api_sse_event(&x.sse, nullptr, "big", big.data(), big.size()));
            x.note(nv_api_sse_fail(&x.sse, nullptr, "{}", 2));
            x.note(nv_api_sse_open(&x.sse));
            x.release();
        },
    };
    run(s);
    apitest::Client c(server->path());
    c.send(kGet);
    bool closed = false;
    std::string raw = read_raw(c, [](const std::string &) { return false; }, &closed);
    ASSERT_TRUE(wait_released(s));
    EXPECT_TRUE(closed);
    EXPECT_EQ(raw.find("event: error"), std::string::npos);
    EXPECT_EQ(s.results, (std::vector<int>{0, EBUSY, 0}));
}

TEST_F(StreamLayer, IdleStreamCarriesHeartbeatsFifteenSecondsApart)
{
    Script s;
    run(s);
    apitest::Client c(server->path());
    c.send(kGet);
    bool closed = false;
    std::string raw = read_raw(c, [](const std::string &b) { return b.find("retry: 1000\n\n") != std::string::npos; },
                               &closed);
    ASSERT_FALSE(closed);
    const std::string beat = ": heartbeat\n\n";
    std::vector<std::chrono::steady_clock::time_point> at{std::chrono::steady_clock::now()};
    for (size_t want = 1; want <= 2; ++want) {
        std::string more = read_raw(
            c,
            [&](const std::string &b) {
                size_t n = 0;
                for (size_t p = (raw + b).find(beat); p != std::string::npos; p = (raw + b).find(beat, p + 1)) ++n;
                return n >= want;
            },
            &closed, 60000);
        raw += more;
        ASSERT_FALSE(closed);
        at.push_back(std::chrono::steady_clock::now());
    }
    EXPECT_GE(at[1] - at[0], std::chrono::milliseconds(14000));
    EXPECT_GE(at[2] - at[1], std::chrono::milliseconds(14000));
    EXPECT_EQ(raw.find("data:"), std::string::npos);
}

TEST_F(StreamLayer, ChunkedBodyHeldToItsCap)
{
    Script s;
    s.chunked = true;
    s.cap = 100;
    std::string sixty(60, 'a'), forty(40, 'b');
    s.steps = {
        [&](Script &x) {
            x.note(nv_api_chunked_write(&x.body, sixty.data(), 60));
            x.note(nv_api_chunked_write(&x.body, forty.data(), 40));
            x.note(nv_api_chunked_write(&x.body, "", 0));
            x.note(nv_api_chunked_write(&x.body, nullptr, 1));
        },
        [&](Script &x) { x.note(nv_api_chunked_write(&x.body, forty.data(), 40)); },
        [&](Script &x) {
            x.note(nv_api_chunked_write(&x.body, "c", 1));
            x.note(nv_api_chunked_finish(&x.body));
            x.note(nv_api_chunked_finish(&x.body));
            x.note(nv_api_chunked_write(&x.body, "c", 1));
            x.release();
        },
    };
    run(s);
    apitest::Client c(server->path());
    c.send(kGet);
    apitest::Reply reply = c.read();
    ASSERT_TRUE(wait_released(s));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    EXPECT_EQ(reply.body, sixty + forty);
    EXPECT_FALSE(reply.closed);
    EXPECT_EQ(s.results, (std::vector<int>{0, EBUSY, EINVAL, EINVAL, 0, EMSGSIZE, 0, ENOTCONN, ENOTCONN}));
    EXPECT_EQ(s.body.written, 100u);
}

TEST_F(StreamLayer, ChunkedCapOutOfRangeIsAnError)
{
    for (uint32_t cap : {0u, NV_API_CHUNKED_MAX_CAP + 1}) {
        Script s;
        s.chunked = true;
        s.cap = cap;
        run(s);
        apitest::Client c(server->path());
        c.send(kGet);
        apitest::Reply reply = c.read();
        ASSERT_TRUE(wait_released(s));
        EXPECT_EQ(reply.status, 500) << cap;
        EXPECT_NE(reply.body.find("\"invalid body cap\""), std::string::npos) << reply.body;
    }
}

} // namespace
