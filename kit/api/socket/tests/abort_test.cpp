// abort from another thread ends a blocked call within milliseconds; close then frees everything.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "fixtures/scripted_engine.h"
#include "fixtures/socket_dir.h"
#include "socket_test_support.h"

namespace {

std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Runs call on this thread while another aborts conn after 50 ms; returns the call's code and
// how long it blocked after the abort.
std::pair<int32_t, std::chrono::milliseconds> abortDuring(nv_app_api_conn *conn, const std::function<int32_t()> &call) {
    std::chrono::steady_clock::time_point aborted;
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        aborted = std::chrono::steady_clock::now();
        nv_app_api_abort(conn);
    });
    const int32_t rc = call();
    const auto ended = std::chrono::steady_clock::now();
    aborter.join();
    return {rc, std::chrono::duration_cast<std::chrono::milliseconds>(ended - aborted)};
}

}  // namespace

TEST(SocketAbort, EndsEachBlockedCallPromptly) {
    KIT_NEED_SOCKET_DIR(dir);
    const std::size_t baseline = openDescriptors();
    {
        kit_fixtures::Script holding;
        holding.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        holding.holdOpen = true;
        kit_fixtures::Script slowBody = holding;
        slowBody.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc";
        kit_fixtures::Script deaf;
        deaf.neverRead = true;
        kit_fixtures::ScriptedEngine streamEngine(dir / "stream.sock", holding);
        kit_fixtures::ScriptedEngine bodyEngine(dir / "body.sock", slowBody);
        kit_fixtures::ScriptedEngine deafEngine(dir / "deaf.sock", deaf);
        char err[512] = {};
        const auto headRead = [&](const std::string &path) {
            socket_test::Conn c = socket_test::connect(path);
            EXPECT_EQ(nv_app_api_send(c.get(), "GET", "/", nullptr, nullptr, 0, 0, 1000, err, sizeof err), 0);
            EXPECT_EQ(nv_app_api_read_head(c.get(), 1000, err, sizeof err), 0) << err;
            return c;
        };

        socket_test::Conn stream = headRead(streamEngine.path());
        char buf[64];
        size_t n = 0;
        auto [rc, late] = abortDuring(stream.get(), [&] {
            return nv_app_api_read_stream(stream.get(), buf, sizeof buf, &n, 30000, err, sizeof err);
        });
        EXPECT_LT(rc, 0);
        EXPECT_LT(late.count(), 1000);

        socket_test::Conn body = headRead(bodyEngine.path());
        void *data = nullptr;
        std::tie(rc, late) = abortDuring(
            body.get(), [&] { return nv_app_api_read_body(body.get(), 1000, 30000, &data, &n, err, sizeof err); });
        EXPECT_EQ(rc, NV_APP_API_IO);
        EXPECT_EQ(data, nullptr);
        EXPECT_LT(late.count(), 1000);

        // A server that never reads: the send of a large body blocks on a full socket buffer.
        socket_test::Conn send = socket_test::connect(deafEngine.path());
        const std::string large(16 << 20, 'x');
        std::tie(rc, late) = abortDuring(send.get(), [&] {
            return nv_app_api_send(send.get(), "POST", "/", nullptr, large.data(), large.size(), 1, 30000, err,
                                   sizeof err);
        });
        EXPECT_EQ(rc, NV_APP_API_IO);
        EXPECT_EQ(std::string(err), "send request: Broken pipe");
        EXPECT_LT(late.count(), 1000);
    }
    EXPECT_EQ(openDescriptors(), baseline);
}
