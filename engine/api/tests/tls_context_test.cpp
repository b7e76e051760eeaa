/* The HTTPS listener's TLS context: which credential files it accepts, and which clients a
 * handshake against it lets through (in memory, with OpenSSL as the client). */
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/api_transport.h"
#include "api/tls/api_tls.h"
#include "support/oracle.h"

namespace {

std::string g_dir;

class TlsContext : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!g_dir.empty()) return;
        std::string tmpl = std::string(NV_API_TEST_DIR) + "/pki-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        g_dir = tmpl;
        std::string cmd = "/usr/bin/python3 " + std::string(NV_API_SOURCE_DIR) + "/tests/test_pki.py " + g_dir;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    static void TearDownTestSuite()
    {
        if (!g_dir.empty()) system(("rm -rf " + g_dir).c_str());
        g_dir.clear();
    }
    void SetUp() override { NV_NEED_ORACLE(nvtest::have_program("openssl"), "openssl"); }

    static std::string f(const std::string &name) { return g_dir + "/" + name; }

    /* A copy of a PKI file under a new name, with a mode. */
    static std::string copy(const std::string &from, const std::string &to, mode_t mode)
    {
        std::ifstream in(f(from), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        unlink(f(to).c_str());
        std::ofstream(f(to), std::ios::binary) << text;
        chmod(f(to).c_str(), mode);
        return f(to);
    }

    static int prepare(const std::string &cert, const std::string &key, std::vector<std::string> trusted,
                       SSL_CTX **out)
    {
        std::vector<const char *> names;
        for (auto &t : trusted) names.push_back(t.c_str());
        errno = 0;
        return nv_api_tls_prepare(cert.c_str(), key.c_str(), names.data(), names.size(), out);
    }

    static SSL_CTX *good()
    {
        SSL_CTX *ctx = nullptr;
        EXPECT_EQ(prepare(f("engine-chain.pem"), f("engine.key"), {f("client1.crt"), f("client2.crt")}, &ctx), 0);
        return ctx;
    }
};

TEST_F(TlsContext, AcceptsGoodCredentialsInEveryKeyForm)
{
    SSL_CTX *ctx = good();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), TLS1_3_VERSION);
    EXPECT_EQ(SSL_CTX_get_max_proto_version(ctx), TLS1_3_VERSION);
    EXPECT_EQ(SSL_CTX_get_num_tickets(ctx), 0u);
    EXPECT_EQ(nv_api_tls_trust_of(ctx)->count, 2u);
    SSL_CTX_free(ctx);
    for (const char *key : {"engine.key", "engine-ec.key"}) {
        std::string k = copy(key, "readonly.key", 0400);
        ASSERT_EQ(prepare(f("engine.crt"), k, {f("client1.crt")}, &ctx), 0) << key;
        SSL_CTX_free(ctx);
    }
    ASSERT_EQ(prepare(f("chain15.pem"), f("leaf15.key"), {f("client1.crt")}, &ctx), 0);
    SSL_CTX_free(ctx);
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(TlsContext, RefusesBadFilesAndChains)
{
    std::string dup = copy("client1.crt", "client1-again.crt", 0644);
    std::string big = f("big.pem");
    {
        std::ifstream in(f("engine.crt"));
        std::string text((std::istreambuf_iterator<char>(in)), {});
        text.resize(262145, '\n');
        std::ofstream(big) << text;
    }
    unlink(f("link.key").c_str());
    ASSERT_EQ(symlink(f("engine.key").c_str(), f("link.key").c_str()), 0);
    std::ofstream(f("empty.crt")).close();
    struct Case {
        const char *what;
        std::string cert, key;
        std::vector<std::string> trusted;
    } cases[] = {
        {"key mode 0640", f("engine.crt"), copy("engine.key", "k0640.key", 0640), {f("client1.crt")}},
        {"group-writable certificate", copy("engine.crt", "gw.crt", 0664), f("engine.key"), {f("client1.crt")}},
        {"symbolic link", f("engine.crt"), f("link.key"), {f("client1.crt")}},
        {"empty file", f("empty.crt"), f("engine.key"), {f("client1.crt")}},
        {"262,145 bytes", big, f("engine.key"), {f("client1.crt")}},
        {"encrypted key", f("engine.crt"), f("engine-enc.key"), {f("client1.crt")}},
        {"duplicate pin", f("engine.crt"), f("engine.key"), {f("client1.crt"), dup}},
        {"two certificates in a pin file", f("engine.crt"), f("engine.key"), {f("two-clients.pem")}},
        {"CA as client certificate", f("engine.crt"), f("engine.key"), {f("ca.crt")}},
        {"16 intermediates", f("chain16.pem"), f("leaf16.key"), {f("client1.crt")}},
        {"pathlen 0 above another intermediate", f("chain-limited.pem"), f("leaf-limited.key"), {f("client1.crt")}},
        {"expired engine certificate", f("engine-expired.crt"), f("engine-expired.key"), {f("client1.crt")}},
        {"client certificate as the engine's", f("client1.crt"), f("client1.key"), {f("client2.crt")}},
        {"key of another certificate", f("engine.crt"), f("client1.key"), {f("client1.crt")}},
        {"no pins", f("engine.crt"), f("engine.key"), {}},
    };
    for (const Case &c : cases) {
        SSL_CTX *ctx = reinterpret_cast<SSL_CTX *>(1);
        EXPECT_EQ(prepare(c.cert, c.key, c.trusted, &ctx), -1) << c.what;
        EXPECT_EQ(errno, EINVAL) << c.what;
        EXPECT_EQ(ctx, nullptr) << c.what;
        EXPECT_EQ(ERR_peek_error(), 0u) << c.what;
    }
}

TEST_F(TlsContext, RefusesAclGrants)
{
    NV_NEED_ORACLE(nvtest::have_program("setfacl"), "setfacl");
    std::string cert = copy("engine.crt", "acl.crt", 0644);
    std::string key = copy("engine.key", "acl.key", 0600);
    SSL_CTX *ctx = nullptr;
    ASSERT_EQ(prepare(cert, key, {f("client1.crt")}, &ctx), 0);
    SSL_CTX_free(ctx);
    ASSERT_EQ(system(("setfacl -m u:nobody:r " + cert).c_str()), 0);
    ASSERT_EQ(prepare(cert, key, {f("client1.crt")}, &ctx), 0) << "a reader of the certificate is fine";
    SSL_CTX_free(ctx);
    ASSERT_EQ(system(("setfacl -m u:nobody:rw " + cert).c_str()), 0);
    EXPECT_EQ(prepare(cert, key, {f("client1.crt")}, &ctx), -1) << "a named writer";
    ASSERT_EQ(system(("setfacl -b " + cert + " && setfacl -m g:nogroup:r " + key).c_str()), 0);
    EXPECT_EQ(prepare(cert, key, {f("client1.crt")}, &ctx), -1) << "a named reader of the key";
}

/* Runs a handshake in memory between a client with the given certificate and the context. */
struct Handshake {
    SSL *server = nullptr, *client = nullptr;
    SSL_CTX *client_ctx = nullptr;
    bool done = false;

    Handshake(SSL_CTX *ctx, const std::string &cert, const std::string &key, int max_version = TLS1_3_VERSION)
    {
        client_ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_max_proto_version(client_ctx, max_version);
        if (!cert.empty()) {
            SSL_CTX_use_certificate_file(client_ctx, cert.c_str(), SSL_FILETYPE_PEM);
            SSL_CTX_use_PrivateKey_file(client_ctx, key.c_str(), SSL_FILETYPE_PEM);
        }
        server = SSL_new(ctx);
        client = SSL_new(client_ctx);
        BIO *a, *b;
        BIO_new_bio_pair(&a, 0, &b, 0);
        SSL_set_bio(server, a, a);
        SSL_set_bio(client, b, b);
        SSL_set_accept_state(server);
        SSL_set_connect_state(client);
        for (int i = 0; i < 20 && !done; ++i) {
            int c = SSL_do_handshake(client);
            int s = SSL_do_handshake(server);
            /* TLS 1.3 sends the client's certificate after the client finished: the server
             * completes last. */
            done = c == 1 && s == 1;
            if ((c <= 0 && SSL_get_error(client, c) != SSL_ERROR_WANT_READ) ||
                (s <= 0 && SSL_get_error(server, s) != SSL_ERROR_WANT_READ))
                break;
        }
        ERR_clear_error();
    }
    ~Handshake()
    {
        SSL_free(server);
        SSL_free(client);
        SSL_CTX_free(client_ctx);
    }
};

TEST_F(TlsContext, OnlyPinnedClientsOverTls13AreAuthorized)
{
    SSL_CTX *ctx = good();
    ASSERT_NE(ctx, nullptr);
    {
        Handshake h(ctx, f("client1.crt"), f("client1.key"));
        EXPECT_TRUE(h.done);
        EXPECT_TRUE(nv_api_tls_authorized(h.server));
        EXPECT_FALSE(nv_api_tls_authorized(h.client)) << "a client session is never authorised";
    }
    struct Case {
        const char *what, *cert, *key;
        int version;
    } refused[] = {
        {"another CA's client", "stranger.crt", "stranger.key", TLS1_3_VERSION},
        {"issued by a pinned client", "child.crt", "child.key", TLS1_3_VERSION},
        {"expired client", "client-expired.crt", "client-expired.key", TLS1_3_VERSION},
        {"no certificate", "", "", TLS1_3_VERSION},
        {"TLS 1.2", "client1.crt", "client1.key", TLS1_2_VERSION},
    };
    for (const Case &c : refused) {
        Handshake h(ctx, c.cert[0] ? f(c.cert) : "", c.key[0] ? f(c.key) : "", c.version);
        EXPECT_FALSE(h.done) << c.what;
        EXPECT_FALSE(nv_api_tls_authorized(h.server)) << c.what;
    }
    EXPECT_FALSE(nv_api_tls_authorized(nullptr));
    SSL_CTX_free(ctx);
}

TEST_F(TlsContext, FingerprintFollowsTheCredentials)
{
    SSL_CTX *a = good(), *b = good(), *c = nullptr;
    ASSERT_EQ(prepare(f("engine-chain.pem"), f("engine.key"), {f("client2.crt"), f("client1.crt")}, &c), 0);
    SSL_CTX *d = nullptr;
    ASSERT_EQ(prepare(f("engine-chain.pem"), f("engine.key"), {f("client1.crt")}, &d), 0);
    unsigned char fa[32], fb[32], fc[32], fd[32];
    ASSERT_EQ(nv_api_tls_fingerprint(a, fa), 0);
    ASSERT_EQ(nv_api_tls_fingerprint(b, fb), 0);
    ASSERT_EQ(nv_api_tls_fingerprint(c, fc), 0);
    ASSERT_EQ(nv_api_tls_fingerprint(d, fd), 0);
    EXPECT_EQ(memcmp(fa, fb, 32), 0);
    EXPECT_EQ(memcmp(fa, fc, 32), 0) << "the pins' order does not matter";
    EXPECT_NE(memcmp(fa, fd, 32), 0);
    for (SSL_CTX *x : {a, b, c, d}) SSL_CTX_free(x);
}

} // namespace
