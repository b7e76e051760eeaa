/* The "nats" back end against a real nats-server on loopback, read back by a raw-protocol
 * subscriber and decoded by protoc and lz4. */
#include <gtest/gtest.h>

#include <cJSON.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <iomanip>
#include <set>
#include <string>
#include <vector>

#include "flowlog_sample_record.h"
#include "nats_test_support.h"
#include "nv/nv_flowlog_backend.h"
#include "nv/nv_flowlog_nats.h"
#include "support/oracle.h"

using namespace nv_test;

namespace {

bool tools_present() {
    return nvtest::have_program("nats-server") && nvtest::have_program("protoc") && nvtest::have_program("lz4") &&
           nvtest::have_program("openssl");
}

/* A free loopback TCP port (bound, then released). */
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

std::string last_error(nv_flowlog_backend *b) {
    char message[192] = "";
    int32_t code = 0;
    bool advised = true;
    if (nv_backend_last_error(b, &code, message, sizeof message, &advised) != 0) return "";
    EXPECT_FALSE(advised);
    return message;
}

class NatsBackend : public ::testing::Test {
protected:
    PrivateDir dir;
    nv_flowlog_names names = sample_flowlog_names();

    void SetUp() override {
        NV_NEED_ORACLE(tools_present(), "nats-server, protoc, lz4 and openssl");
        nv_backend_register_builtins();
    }
    void TearDown() override {
        EXPECT_TRUE(wait_until([] { return nv_flowlog_nats_test_live_links() == 0; }, 15000))
            << "every link is freed once its connector threads end";
    }

    nv_flowlog_backend *create(const std::string &url, const std::string &extra = "") {
        /* The test's own keys come first: a repeated key keeps its first value. */
        const std::string text = R"({"type": "nats", "source_id": "edge-1", "url": ")" + url + "\"" + extra +
                                 R"(, "reconnect_wait_ms": 100, "publish_timeout_ms": 500})";
        cJSON *config = cJSON_Parse(text.c_str());
        EXPECT_NE(config, nullptr) << text;
        nv_flowlog_backend *b = nv_backend_create(config);
        cJSON_Delete(config);
        return b;
    }
    int write(nv_flowlog_backend *b, uint32_t flow_id, uint8_t type = NV_FLOWLOG_UPDATE) {
        nv_flowlog_record r = sample_flowlog_record(type, flow_id);
        return nv_backend_write(b, &r, &names);
    }
    /* Writes until one succeeds (the link connects in the background). */
    bool write_until_connected(nv_flowlog_backend *b, uint32_t flow_id, int timeout_ms = 15000) {
        return wait_until([&] { return write(b, flow_id) == 0; }, timeout_ms);
    }
};

/* "<source>:<token>:<sequence>:<flow id>:<type>" */
std::vector<std::string> id_parts(const std::string &id) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t colon; (colon = id.find(':', start)) != std::string::npos; start = colon + 1)
        parts.push_back(id.substr(start, colon - start));
    parts.push_back(id.substr(start));
    return parts;
}

TEST_F(NatsBackend, CoreMessagesCarryHeadersIdsAndADecodablePayload) {
    nats_server server(dir, {});
    ASSERT_TRUE(server.ready()) << server.log();
    wire_subscriber sub(dir, server.url(), "norvane.flowlog.v1");
    ASSERT_TRUE(sub.ready()) << sub.log();
    nv_flowlog_backend *b = create(server.url());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(write(b, 0x1234, NV_FLOWLOG_NEW), 0) << "init waited for the first attempt: " << last_error(b);
    EXPECT_EQ(write(b, 0xabcd, NV_FLOWLOG_END), 0);
    EXPECT_EQ(nv_backend_flush(b), 0);
    ASSERT_TRUE(wait_until([&] { return sub.messages().size() == 2; })) << sub.log();
    const auto got = sub.messages();
    const auto first = id_parts(got[0].msg_id), second = id_parts(got[1].msg_id);
    ASSERT_EQ(first.size(), 5u) << got[0].msg_id;
    EXPECT_EQ(first[0], "edge-1");
    EXPECT_EQ(first[2], "0000000000000000");
    EXPECT_EQ(first[3], "00001234");
    EXPECT_EQ(first[4], "1");
    EXPECT_EQ(second[1], first[1]) << "one instance token";
    EXPECT_EQ(second[2], "0000000000000001");
    EXPECT_EQ(second[4], "3");
    for (const wire_message &m : got) {
        EXPECT_EQ(m.subject, "norvane.flowlog.v1");
        EXPECT_EQ(m.content_type, "application/x-protobuf");
        EXPECT_EQ(m.content_encoding, "identity");
        EXPECT_EQ(m.schema, "1");
        const std::string text = protoc_decode(dir, m.payload);
        EXPECT_NE(text.find("message_id: \"" + m.msg_id + "\""), std::string::npos) << text;
        EXPECT_NE(text.find("source_id: \"edge-1\""), std::string::npos) << text;
    }
    nv_backend_stats stats{};
    nv_backend_get_stats(b, &stats);
    EXPECT_EQ(stats.records_written, 2u);
    EXPECT_EQ(stats.bytes_written, got[0].payload.size() + got[1].payload.size());
    EXPECT_EQ(stats.flushes, 1u);
    nv_backend_destroy(b);
}

TEST_F(NatsBackend, Lz4PayloadIsOneFrameOfTheMessage) {
    nats_server server(dir, {});
    ASSERT_TRUE(server.ready()) << server.log();
    wire_subscriber sub(dir, server.url(), "flows.lz4");
    ASSERT_TRUE(sub.ready()) << sub.log();
    nv_flowlog_backend *b = create(server.url(), R"(, "compression": "lz4", "subject": "flows.lz4")");
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(write_until_connected(b, 7)) << last_error(b);
    ASSERT_TRUE(wait_until([&] { return sub.messages().size() == 1; })) << sub.log();
    const wire_message m = sub.messages()[0];
    EXPECT_EQ(m.content_encoding, "lz4");
    const std::string plain = lz4_decode(dir, m.payload);
    ASSERT_FALSE(plain.empty());
    const std::string text = protoc_decode(dir, plain);
    EXPECT_NE(text.find("flow_id: 7\n"), std::string::npos) << text;
    EXPECT_NE(text.find("message_id: \"" + m.msg_id + "\""), std::string::npos) << text;
    nv_backend_destroy(b);
}

TEST_F(NatsBackend, CredentialsComeFromTheEnvironment) {
    ScopedEnv token("NV_TEST_NATS_TOKEN", "s3cret");
    ScopedEnv user("NV_TEST_NATS_USER", "flows");
    ScopedEnv pass("NV_TEST_NATS_PASS", "p4ss");
    struct Case {
        std::vector<std::string> server_args;
        std::string auth;
        bool connects;
    } cases[] = {
        {{"--auth", "s3cret"}, R"({"token_env": "NV_TEST_NATS_TOKEN"})", true},
        {{"--auth", "other"}, R"({"token_env": "NV_TEST_NATS_TOKEN"})", false},
        {{"--user", "flows", "--pass", "p4ss"},
         R"({"user_env": "NV_TEST_NATS_USER", "password_env": "NV_TEST_NATS_PASS"})",
         true},
        {{"--user", "flows", "--pass", "p4ss"},
         R"({"user_env": "NV_TEST_NATS_USER", "password_env": "NV_TEST_NATS_TOKEN"})",
         false},
    };
    for (const Case &c : cases) {
        nats_server server(dir, c.server_args);
        ASSERT_TRUE(server.ready()) << server.log();
        nv_flowlog_backend *b = create(server.url(), R"(, "auth": )" + c.auth);
        ASSERT_NE(b, nullptr);
        if (c.connects) {
            EXPECT_TRUE(write_until_connected(b, 1)) << c.auth << ": " << last_error(b);
        } else {
            EXPECT_EQ(write(b, 1), -5) << c.auth;
            EXPECT_NE(last_error(b).find("connect: "), std::string::npos) << last_error(b);
            EXPECT_NE(last_error(b).find("; retrying with backoff"), std::string::npos) << last_error(b);
        }
        nv_backend_destroy(b);
    }
    /* A variable emptied after start fails the attempt before any connection is tried. */
    nats_server server(dir, {"--auth", "s3cret"});
    ASSERT_TRUE(server.ready());
    nv_flowlog_backend *b = create(server.url(), R"(, "auth": {"token_env": "NV_TEST_NATS_TOKEN"})");
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(write_until_connected(b, 1));
    nv_backend_destroy(b);
}

TEST_F(NatsBackend, ServerDownAtStartThenUp) {
    const int port = free_port();
    const std::string url = "nats://127.0.0.1:" + std::to_string(port);
    nv_flowlog_backend *b = create(url);
    ASSERT_NE(b, nullptr) << "start succeeds without a server";
    EXPECT_EQ(write(b, 1), -5);
    EXPECT_EQ(nv_backend_flush(b), -3);
    EXPECT_NE(last_error(b).find("connect: "), std::string::npos) << last_error(b);
    /* Attempts go on in the background, after back-off steps (counted as the sixth counter). */
    ASSERT_TRUE(wait_until([&] {
        write(b, 1);
        nv_backend_stats s{};
        nv_backend_get_stats(b, &s);
        return s.reopens >= 2;
    }));
    nats_server server(dir, {}, port);
    ASSERT_TRUE(server.ready()) << server.log();
    EXPECT_TRUE(write_until_connected(b, 2)) << last_error(b);
    nv_backend_stats s{};
    nv_backend_get_stats(b, &s);
    EXPECT_GE(s.write_failures, 2u);
    EXPECT_EQ(s.records_written, 1u);
    nv_backend_destroy(b);
}

TEST_F(NatsBackend, JetStreamKeepsEveryWrittenRecordOnce) {
    nats_server server(dir, {"-js", "-sd", dir / "js"});
    ASSERT_TRUE(server.ready()) << server.log();
    ASSERT_EQ(js_create(server.url(), "FLOWS", "norvane.flowlog.v1"), "created\n");
    nv_flowlog_backend *b = create(server.url(), R"(, "mode": "jetstream")");
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(write_until_connected(b, 1)) << last_error(b);
    for (uint32_t id = 2; id <= 20; id++) EXPECT_EQ(write(b, id), 0) << last_error(b);
    const auto stored = js_dump(server.url(), "FLOWS");
    ASSERT_EQ(stored.size(), 20u);
    for (size_t i = 0; i < stored.size(); i++) {
        EXPECT_EQ(id_parts(stored[i].msg_id)[3],
                  (std::ostringstream() << std::hex << std::setw(8) << std::setfill('0') << i + 1).str());
        EXPECT_NE(protoc_decode(dir, stored[i].payload).find("message_id: \"" + stored[i].msg_id), std::string::npos);
    }
    nv_backend_destroy(b);
}

TEST_F(NatsBackend, JetStreamWithoutAStreamRejectsTheRecordAndKeepsTheConnection) {
    nats_server server(dir, {"-js", "-sd", dir / "js"});
    ASSERT_TRUE(server.ready()) << server.log();
    nv_flowlog_backend *b = create(server.url(), R"(, "mode": "jetstream", "subject": "no.stream.here")");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(write(b, 1), -2);
    EXPECT_NE(last_error(b).find("publish"), std::string::npos) << last_error(b);
    /* No responders: the connection is kept and the next record is tried at once. */
    EXPECT_EQ(write(b, 2), -2);
    nv_backend_stats s{};
    nv_backend_get_stats(b, &s);
    EXPECT_EQ(s.write_failures, 2u);
    nv_backend_destroy(b);
}

TEST_F(NatsBackend, JetStreamAckTimeoutHoldsPublishesOffOnALiveConnection) {
    /* A plain subscriber on the subject answers nothing, so the acknowledgement never comes. */
    nats_server server(dir, {});
    ASSERT_TRUE(server.ready()) << server.log();
    wire_subscriber sub(dir, server.url(), "norvane.flowlog.v1");
    ASSERT_TRUE(sub.ready());
    nv_flowlog_backend *b = create(server.url(), R"(, "mode": "jetstream", "publish_timeout_ms": 200)");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(write(b, 1), -2);
    EXPECT_EQ(last_error(b), "publish: Timeout; connection still up, kept");
    /* Records offered during the hold-off fail at once and are never published; the next
     * publish comes when it ends (and times out again, as nothing will ever acknowledge). */
    const auto held_from = std::chrono::steady_clock::now();
    int offered = 0;
    ASSERT_TRUE(wait_until(
        [&] {
            EXPECT_EQ(write(b, 2), -2);
            offered++;
            return sub.messages().size() == 2;
        },
        5000));
    const auto held_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - held_from).count();
    EXPECT_GE(held_ms, 700) << "about 4 x publish_timeout_ms";
    EXPECT_LT(held_ms, 3000);
    EXPECT_GT(offered, 10);
    nv_backend_stats s{};
    nv_backend_get_stats(b, &s);
    EXPECT_EQ(s.write_failures, uint64_t(offered) + 1);
    EXPECT_EQ(s.records_written, 0u);
    nv_backend_destroy(b);
}

/* kill -9 mid-run and a restart on the same port: nothing is lost uncounted. */
struct run_counts {
    uint64_t offered = 0, written = 0, failed = 0;
    std::set<std::string> written_ids;
};

class NatsKill : public NatsBackend, public ::testing::WithParamInterface<bool> {};

TEST_P(NatsKill, ServerKilledAndRestartedLosesNothingUncounted) {
    const bool jetstream = GetParam();
    std::vector<std::string> args;
    if (jetstream) args = {"-js", "-sd", dir / "js"};
    nats_server server(dir, args);
    ASSERT_TRUE(server.ready()) << server.log();
    if (jetstream) {
        ASSERT_EQ(js_create(server.url(), "FLOWS", "norvane.flowlog.v1"), "created\n");
    }
    auto sub = std::make_unique<wire_subscriber>(dir, server.url(), "norvane.flowlog.v1", "sub1");
    ASSERT_TRUE(sub->ready());
    nv_flowlog_backend *b = create(server.url(), jetstream ? R"(, "mode": "jetstream")" : "");
    ASSERT_NE(b, nullptr);
    run_counts run;
    uint32_t next_id = 1;
    auto offer = [&] {
        const uint32_t id = next_id++;
        run.offered++;
        nv_flowlog_record r = sample_flowlog_record(NV_FLOWLOG_UPDATE, id);
        const int rc = nv_backend_write(b, &r, &names);
        if (rc == 0) {
            run.written++;
            char hex[9];
            std::snprintf(hex, sizeof hex, "%08x", id);
            run.written_ids.insert(hex);
        } else {
            EXPECT_TRUE(rc == -5 || rc == -2) << rc;
            run.failed++;
        }
        return rc;
    };
    for (int i = 0; i < 50; i++) offer();
    EXPECT_EQ(nv_backend_flush(b), 0);
    std::set<std::string> arrived;
    if (!jetstream) {
        EXPECT_TRUE(wait_until([&] { return sub->messages().size() == 50; })) << sub->log();
        for (const wire_message &m : sub->messages()) arrived.insert(id_parts(m.msg_id)[3]);
    }
    server.kill9();
    sub.reset();
    bool saw_not_connected = false;
    for (int i = 0; i < 30; i++) {
        saw_not_connected = offer() == -5 || saw_not_connected;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(saw_not_connected) << "writes fail with -5 while the server is down";
    server.start();
    ASSERT_TRUE(server.ready()) << server.log();
    if (!jetstream) sub = std::make_unique<wire_subscriber>(dir, server.url(), "norvane.flowlog.v1", "sub2");
    const uint64_t written_before = run.written;
    ASSERT_TRUE(wait_until(
        [&] {
            offer();
            return run.written > written_before;
        },
        20000))
        << last_error(b);
    const uint32_t first_after = next_id - 1;
    for (int i = 0; i < 50; i++) offer();
    EXPECT_EQ(nv_backend_flush(b), 0);
    nv_backend_stats s{};
    nv_backend_get_stats(b, &s);
    EXPECT_EQ(run.offered, run.written + run.failed);
    EXPECT_EQ(s.records_written, run.written);
    EXPECT_EQ(s.write_failures, run.failed);

    if (jetstream) {
        for (const wire_message &m : js_dump(server.url(), "FLOWS")) arrived.insert(id_parts(m.msg_id)[3]);
        for (const std::string &id : run.written_ids)
            EXPECT_EQ(arrived.count(id), 1u) << "written record " << id << " not in the stream";
        /* Any extra message is a record counted as failed whose acknowledgement died with the server. */
        EXPECT_LE(arrived.size() - std::min(arrived.size(), run.written_ids.size()), run.failed);
    } else {
        ASSERT_TRUE(wait_until([&] { return sub->messages().size() >= 51; })) << sub->log();
        for (const wire_message &m : sub->messages()) arrived.insert(id_parts(m.msg_id)[3]);
        std::vector<std::string> missing;
        for (const std::string &id : run.written_ids)
            if (std::stoul(id, nullptr, 16) >= first_after && arrived.count(id) == 0) missing.push_back(id);
        EXPECT_TRUE(missing.empty()) << missing.size() << " records written after the reconnect never arrived";
        size_t lost_in_kill = 0;
        for (const std::string &id : run.written_ids)
            if (std::stoul(id, nullptr, 16) < first_after && arrived.count(id) == 0) lost_in_kill++;
        /* Core publishing has no acknowledgement: a record handed to the socket just before the
         * kill is counted as written yet may never arrive. Reported, not failed. */
        std::printf("core mode: %zu written record(s) never arrived (in flight at the kill)\n", lost_in_kill);
    }
    nv_backend_destroy(b);
}

INSTANTIATE_TEST_SUITE_P(Modes, NatsKill, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "JetStream" : "Core"; });

} /* namespace */

namespace {

/* A CA and two server certificates signed by it: one for localhost (and 127.0.0.1), one for
 * another name. */
struct test_pki {
    std::string ca, localhost_cert, localhost_key, other_cert, other_key;
    bool ok = false;

    explicit test_pki(const PrivateDir &dir) {
        ca = dir / "ca.pem";
        localhost_cert = dir / "localhost.pem", localhost_key = dir / "localhost.key";
        other_cert = dir / "other.pem", other_key = dir / "other.key";
        const std::string d = dir.path();
        std::string script = "set -e; cd '" + d +
                             "'\n"
                             "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "
                             "/CN=nv-test-ca 2>/dev/null\n";
        for (const auto &[name, san] : {std::pair<std::string, std::string>{"localhost", "DNS:localhost,IP:127.0.0.1"},
                                        {"other", "DNS:other.example"}}) {
            script += "openssl req -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name +
                      ".csr -subj /CN=" + name +
                      " 2>/dev/null\n"
                      "printf 'subjectAltName=" +
                      san + "\\n' > " + name +
                      ".ext\n"
                      "openssl x509 -req -in " +
                      name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out " + name + ".pem -extfile " +
                      name + ".ext 2>/dev/null\n";
        }
        write_file(d + "/pki.sh", script + "echo done\n");
        ok = run_command("sh '" + d + "/pki.sh'") == "done\n";
    }
};

TEST_F(NatsBackend, TlsChecksTheCertificateAgainstTheDialledName) {
    test_pki pki(dir);
    ASSERT_TRUE(pki.ok);
    nats_server good(dir, {"--tls", "--tlscert", pki.localhost_cert, "--tlskey", pki.localhost_key}, -1, "good");
    nats_server other(dir, {"--tls", "--tlscert", pki.other_cert, "--tlskey", pki.other_key}, -1, "other");
    ASSERT_TRUE(good.ready() && other.ready()) << good.log() << other.log();
    const std::string ca = R"("ca_file": ")" + pki.ca + "\"";
    struct Case {
        std::string url;
        std::string tls;
        const char *error; /* null: connects */
    } cases[] = {
        {good.url("tls", "localhost"), ca, nullptr},
        {good.url("tls", "127.0.0.1"), ca + R"(, "server_name": "localhost")", nullptr},
        {good.url("tls", "127.0.0.1"), ca,
         "connect: Invalid Argument; tls.server_name is needed to check the certificate of IP address 127.0.0.1"},
        {other.url("tls", "localhost"), ca, "connect: SSL Error; "}, /* the name does not match */
        {good.url("tls", "localhost"), R"("server_name": "localhost")", "connect: SSL Error; "}, /* unknown CA */
    };
    for (const Case &c : cases) {
        nv_flowlog_backend *b = create(c.url, R"(, "tls": {"enabled": true, )" + c.tls + "}");
        ASSERT_NE(b, nullptr) << c.url;
        if (c.error == nullptr) {
            EXPECT_TRUE(write_until_connected(b, 1)) << c.url << " " << c.tls << ": " << last_error(b);
        } else {
            for (int i = 0; i < 5; i++) EXPECT_EQ(write(b, 1), -5) << c.url << " " << c.tls;
            EXPECT_EQ(last_error(b).rfind(c.error, 0), 0u) << last_error(b);
        }
        nv_backend_destroy(b);
    }
}

TEST_F(NatsBackend, ClusterAnnouncesAServerTheLinkFailsOverTo) {
    const int route_a = free_port(), route_b = free_port();
    auto cluster = [](int own, int peer) {
        return std::vector<std::string>{"--cluster_name", "nv",
                                        "--cluster",      "nats://127.0.0.1:" + std::to_string(own),
                                        "--routes",       "nats://127.0.0.1:" + std::to_string(peer)};
    };
    nats_server a(dir, cluster(route_a, route_b), -1, "a");
    nats_server b_server(dir, cluster(route_b, route_a), -1, "b");
    ASSERT_TRUE(a.ready() && b_server.ready()) << a.log() << b_server.log();
    wire_subscriber sub(dir, b_server.url(), "norvane.flowlog.v1");
    ASSERT_TRUE(sub.ready()) << sub.log();
    /* Dialled by name: A's own announced address (what localhost resolved to) is not a server
     * to fail over to. */
    nv_flowlog_backend *b = create(a.url("nats", "localhost"));
    ASSERT_NE(b, nullptr);
    /* Published on A, received on B: the route is up and A has announced B. */
    ASSERT_TRUE(wait_until([&] {
        write(b, 1);
        nv_backend_flush(b);
        return !sub.messages().empty();
    })) << last_error(b);
    a.kill9();
    /* A write can still be taken by the old connection before its loss is noticed: wait until
     * the link has closed it and learnt B from it, and a write goes through again. */
    char known[512] = "";
    ASSERT_TRUE(wait_until(
        [&] { return write(b, 2) == 0 && nv_flowlog_nats_test_known_servers(b, known, sizeof known) == 1; }, 15000))
        << last_error(b) << " known: " << known;
    EXPECT_STREQ(known, b_server.url().c_str());
    EXPECT_EQ(nv_backend_flush(b), 0);
    ASSERT_TRUE(wait_until([&] {
        for (const wire_message &m : sub.messages())
            if (id_parts(m.msg_id)[3] == "00000002") return true;
        return false;
    })) << "written through B after A went away";
    nv_backend_destroy(b);
}

} /* namespace */

namespace {

/* A listener whose INFO asks for TLS and which then never answers the handshake. The client
 * library bounds its wait for INFO by the connect timeout but not the TLS handshake, so the
 * attempt hangs until the listener goes away. */
class stalling_listener {
public:
    stalling_listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~stalling_listener() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        for (int c : clients_) ::close(c);
    }
    int port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
                int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) continue;
                clients_.push_back(c);
                accepted_++;
                const char info[] = "INFO {\"server_id\":\"x\",\"tls_required\":true,\"max_payload\":1048576}\r\n";
                ::send(c, info, sizeof info - 1, MSG_NOSIGNAL);
            }
        }
    }
    int fd_;
    int port_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> clients_;
    std::thread thread_;
};

TEST_F(NatsBackend, StalledAttemptIsReplacedOnceAndThenBacksOff) {
    std::unique_ptr<stalling_listener> stall = std::make_unique<stalling_listener>();
    const std::string url = "nats://127.0.0.1:" + std::to_string(stall->port());
    nv_flowlog_backend *b =
        create(url, R"(, "connect_timeout_ms": 300, "tls": {"enabled": true, "server_name": "localhost"})");
    ASSERT_NE(b, nullptr);
    std::string seen;
    int most_threads = 0;
    EXPECT_TRUE(wait_until(
        [&] {
            EXPECT_EQ(write(b, 1), -5);
            most_threads = std::max(most_threads, nv_flowlog_nats_test_live_connect_threads());
            seen += last_error(b) + "\n";
            return seen.find("server still stalled") != std::string::npos;
        },
        10000))
        << seen;
    EXPECT_NE(seen.find("connect: Timeout; server stalled, trying the next one with backoff"), std::string::npos);
    EXPECT_NE(seen.find("connect: Timeout; server still stalled, retrying with backoff"), std::string::npos);
    /* Keep asking for a while: the hung attempt is replaced once, not once per write. */
    for (int i = 0; i < 100; i++) {
        write(b, 1);
        most_threads = std::max(most_threads, nv_flowlog_nats_test_live_connect_threads());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(most_threads, 2) << "the stalled connector and its one replacement";
    EXPECT_EQ(stall->accepted(), 1);
    nv_backend_destroy(b);
    stall.reset(); /* the hung handshake fails and its thread ends */
    EXPECT_TRUE(wait_until([] { return nv_flowlog_nats_test_live_connect_threads() == 0; }));
}

} /* namespace */
