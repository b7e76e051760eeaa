// Independent readers of the same answers: curl over the Unix socket sees what the socket client
// reads from the scripted engine, and the engine's own HTTP layer (its test server) answers the
// client and curl alike.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixtures/scripted_engine.h"
#include "fixtures/socket_dir.h"
#include "socket_test_support.h"
#include "support/oracle.h"

using kit_fixtures::Script;
using Fields = std::vector<std::pair<std::string, std::string>>;

namespace {

struct CurlAnswer {
    int status = 0;
    Fields headers;
    std::string body;
};

std::string trimmed(std::string s) {
    const auto first = s.find_first_not_of(" \t");
    const auto last = s.find_last_not_of(" \t");
    return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

// curl -sS -i, split into status, header list (names lowered, values trimmed) and body.
CurlAnswer curl(const std::string &socket, const std::string &target, const std::string &extra = "") {
    const std::string command =
        "curl --unix-socket '" + socket + "' -sS -i " + extra + " 'http://localhost" + target + "' 2>&1";
    CurlAnswer a;
    FILE *p = popen(command.c_str(), "r");
    std::string out;
    std::array<char, 65536> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
    const std::size_t end = out.find("\r\n\r\n");
    if (end == std::string::npos || out.size() < 12) return a;
    a.status = std::stoi(out.substr(9, 3));
    std::size_t at = out.find("\r\n") + 2;
    while (at < end + 2) {
        const std::size_t eol = out.find("\r\n", at);
        const std::string line = out.substr(at, eol - at);
        const std::size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char &c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        a.headers.emplace_back(name, trimmed(line.substr(colon + 1)));
        at = eol + 2;
    }
    a.body = out.substr(end + 4);
    return a;
}

void expectSame(const socket_test::Exchange &ours, const CurlAnswer &theirs, const std::string &what) {
    ASSERT_EQ(ours.outcome, (socket_test::Outcome{0, ""})) << what;
    EXPECT_EQ(ours.status, theirs.status) << what;
    EXPECT_EQ(ours.headers, theirs.headers) << what;
    EXPECT_EQ(ours.body, theirs.body) << what;
}

}  // namespace

TEST(CurlOracle, ReadsTheWellFormedAnswersAsWeDo) {
    NV_NEED_ORACLE(nvtest::have_program("curl"), "curl");
    KIT_NEED_SOCKET_DIR(dir);
    std::string fields64 = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 63; ++i) fields64 += "X-Rep: " + std::to_string(i) + "  \r\n";
    fields64 += "Content-Length: 3\r\n\r\nabc";
    const std::string head16k = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Pad: ";
    const std::string big = head16k + std::string(16384 - head16k.size() - 4, 'p') + "\r\n\r\nok";
    const std::vector<std::pair<std::string, std::string>> answers = {
        {"length",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-A:  spaced \t\r\nContent-Length: 7\r\n\r\n{\"a\":1}"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;ext=1\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n"},
        {"204", "HTTP/1.1 204 No Content\r\nX-B: 1\r\n\r\n"},
        {"304", "HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n"},
        {"64 fields", fields64},
        {"16 KiB head", big},
    };
    for (const auto &[name, raw] : answers) {
        Script s;
        s.raw = raw;
        kit_fixtures::ScriptedEngine engine(dir / "e.sock", s);
        const socket_test::Exchange ours = socket_test::exchange(engine.path());
        expectSame(ours, curl(engine.path(), "/v1/x"), name);
    }
    // A trailer is read and dropped by us; curl shows the same body.
    Script t;
    t.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\nX-T: 1\r\n\r\n";
    kit_fixtures::ScriptedEngine engine(dir / "t.sock", t);
    const socket_test::Exchange ours = socket_test::exchange(engine.path());
    const CurlAnswer theirs = curl(engine.path(), "/v1/x");
    EXPECT_EQ(ours.body, "hi");
    EXPECT_EQ(theirs.body.substr(0, 2), "hi");
}

namespace {

// The engine's HTTP layer in its test server, serving on a socket under dir.
class TestServer {
public:
    explicit TestServer(const std::string &path) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execl(NV_API_TEST_SERVER, NV_API_TEST_SERVER, "--socket", path.c_str(), "--owner",
                  std::to_string(geteuid()).c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        char line[16] = {};
        ready_ = read(out[0], line, 6) == 6 && std::string(line, 5) == "ready";
        close(out[0]);
    }
    ~TestServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace

TEST(RealPeer, TheEngineHTTPLayerAnswersUsAsItAnswersCurl) {
    NV_NEED_ORACLE(nvtest::have_program("curl"), "curl");
    KIT_NEED_SOCKET_DIR(dir);
    const std::string path = dir / "api.sock";
    TestServer server(path);
    ASSERT_TRUE(server.ready());
    // Chunked streams up to several MiB and Content-Length answers up to the engine's 1 MiB cap.
    for (const std::string target :
         {"/v1/test/stream?chunks=5&bytes=1000&every=1", "/v1/test/size/0", "/v1/test/size/70000",
          "/v1/test/size/1000000", "/v1/test/stream?chunks=64&bytes=65536&every=0", "/v1/nope"}) {
        const socket_test::Exchange ours = socket_test::exchange(path, "GET", target.c_str());
        CurlAnswer theirs = curl(path, target, "-H 'Connection: close'");
        // Each answer carries its own request ID and time; compare everything else.
        for (Fields *f : {const_cast<Fields *>(&ours.headers), &theirs.headers})
            std::erase_if(*f, [](const auto &h) { return h.first == "x-request-id" || h.first == "date"; });
        const auto strip = [](std::string body) {
            for (const char *member : {"\"request_id\":\"", "\"engine_instance\":\""}) {
                const auto at = body.find(member);
                if (at != std::string::npos) body.erase(at, body.find('"', at + std::strlen(member)) - at);
            }
            return body;
        };
        socket_test::Exchange o = ours;
        o.body = strip(o.body);
        theirs.body = strip(theirs.body);
        expectSame(o, theirs, target);
        if (target.find("chunks=64") != std::string::npos) EXPECT_EQ(o.body.size(), 64u * 65536);
    }
    // The engine's strict parser takes our head and our body framing: a JSON body it reads whole,
    // and a malformed one it refuses with its error envelope. (An unknown route is answered before
    // its body is read, so the body's write may meet a closed socket there.)
    const std::string body = "{\"a\":1}", bad = "{\"a\":";
    socket_test::Exchange x = socket_test::exchange(path, "PUT", "/v1/config", "Content-Type: application/json", &body);
    ASSERT_EQ(x.outcome.code, 0) << x.outcome;
    EXPECT_EQ(x.status, 200);
    EXPECT_NE(x.body.find("\"received\":\"7\""), std::string::npos) << x.body;
    x = socket_test::exchange(path, "PUT", "/v1/config", "Content-Type: application/json", &bad);
    ASSERT_EQ(x.outcome.code, 0) << x.outcome;
    EXPECT_EQ(x.status, 400);
    EXPECT_NE(x.body.find("\"error\":{\"code\":\"invalid_request\""), std::string::npos) << x.body;
}
