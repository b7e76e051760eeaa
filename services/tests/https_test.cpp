#include <gtest/gtest.h>

#include <fstream>

#include "client/https_endpoint.h"
#include "client_fixture.h"

using namespace nv;
using namespace nv::client;
using nv::testing::data_answer;
using nv::testing::PrivateDir;
using nv::testing::ScriptedServer;
using nv::testing::ServerOptions;
using nv::testing::TestPKI;

namespace {

class HttpsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new PrivateDir();
    if (dir_->ok()) pki_ = new TestPKI(dir_->path());
  }
  static void TearDownTestSuite() {
    delete pki_;
    delete dir_;
    pki_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!pki_) GTEST_SKIP() << "no private runtime folder: run as root (/run) or set XDG_RUNTIME_DIR";
  }

  ClientOptions options(const std::string& url, const std::string& server_name = "") const {
    return {.APIURL = url, .TLSCert = pki_->client_cert, .TLSKey = pki_->client_key, .TLSCA = pki_->ca,
            .TLSServerName = server_name};
  }

  std::unique_ptr<ScriptedServer> tls_server(const nlohmann::json& script, const std::string& cert,
                                             const std::string& key, const std::string& address = "127.0.0.1",
                                             const std::string& tls_max = "", int port = 0) {
    ServerOptions o{.tcp_address = address, .port = port, .tls_cert = cert, .tls_key = key,
                    .tls_client_ca = pki_->ca, .tls_max = tls_max};
    return std::make_unique<ScriptedServer>(dir_->path(), script, o);
  }

  static PrivateDir* dir_;
  static TestPKI* pki_;
};

PrivateDir* HttpsTest::dir_ = nullptr;
TestPKI* HttpsTest::pki_ = nullptr;

TEST_F(HttpsTest, URLAndFileSettings) {
  struct Case {
    ClientOptions opts;
    std::string want;
  } cases[] = {
      {options("http://127.0.0.1:9443"), "API URL \"http://127.0.0.1:9443\" must use https"},
      {options("127.0.0.1:9443"), "API URL \"127.0.0.1:9443\" must use https"},
      {options("https://127.0.0.1:9443/v1"),
       "API URL \"https://127.0.0.1:9443/v1\" must be https://host:port with no path, query, fragment or user"},
      {options("https://127.0.0.1:9443?x=1"),
       "API URL \"https://127.0.0.1:9443?x=1\" must be https://host:port with no path, query, fragment or user"},
      {options("https://127.0.0.1:9443#f"),
       "API URL \"https://127.0.0.1:9443#f\" must be https://host:port with no path, query, fragment or user"},
      {options("https://me@127.0.0.1:9443"),
       "API URL \"https://me@127.0.0.1:9443\" must be https://host:port with no path, query, fragment or user"},
      {options("https://127.0.0.1"),
       "API URL \"https://127.0.0.1\" must name a host and port, for example https://192.0.2.10:9443"},
      {options("https://127.0.0.1:"),
       "API URL \"https://127.0.0.1:\" must name a host and port, for example https://192.0.2.10:9443"},
      {options("https://127.0.0.1:https"), "API URL: parse \"https://127.0.0.1:https\": invalid port \":https\" after host"},
  };
  for (const auto& c : cases) {
    auto r = Client::New(c.opts);
    ASSERT_FALSE(r.ok()) << c.opts.APIURL;
    EXPECT_EQ(r.error().message(), c.want);
  }

  const std::string needs =
      "HTTPS needs a client certificate, its private key and the CA file that signs the server certificate";
  for (int missing = 0; missing < 3; ++missing) {
    ClientOptions o = options("https://127.0.0.1:9443", "engine");
    (missing == 0 ? o.TLSCert : missing == 1 ? o.TLSKey : o.TLSCA) = "";
    EXPECT_EQ(Client::New(o).error().message(), needs);
  }
  ClientOptions key_as_ca = options("https://127.0.0.1:9443");
  key_as_ca.TLSCA = pki_->key_only;
  EXPECT_EQ(Client::New(key_as_ca).error().message(), "CA file " + pki_->key_only + " holds no PEM certificate");
  ClientOptions absent_ca = options("https://127.0.0.1:9443");
  absent_ca.TLSCA = dir_->path() + "/absent.pem";
  EXPECT_EQ(Client::New(absent_ca).error().message(), "read CA file: open " + absent_ca.TLSCA + ": no such file or directory");
  ClientOptions wrong_key = options("https://127.0.0.1:9443");
  wrong_key.TLSKey = pki_->server_key;
  EXPECT_EQ(Client::New(wrong_key).error().message(), "load client certificate: private key does not match public key");

  auto upper = Client::New(options("HTTPS://127.0.0.1:9443/"));
  ASSERT_TRUE(upper.ok()) << upper.error().message();
  EXPECT_EQ((*upper)->Endpoint(), "https://127.0.0.1:9443");
  EXPECT_EQ((*upper)->SocketPath(), "");
  auto v6 = Client::New(options("https://[::1]:9443"));
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ((*v6)->Endpoint(), "https://[::1]:9443");
}

TEST_F(HttpsTest, MutualTLSOverLoopback) {
  for (const std::string address : {"127.0.0.1", "::1"}) {
    auto server = tls_server(nlohmann::json::array({data_answer("{}"), data_answer("{}")}), pki_->server_cert,
                             pki_->server_key, address);
    std::string host = address == "::1" ? "[::1]" : address;
    auto c = Client::New(options("https://" + host + ":" + std::to_string(server->port())));
    ASSERT_TRUE(c.ok()) << c.error().message();
    ASSERT_FALSE((*c)->Connect()) << address;
    auto r = (*c)->Do(base::Context::background(), "GET", "/v1/policy", {}, std::nullopt, "", {}, {200});
    ASSERT_TRUE(r.ok()) << r.error().message();
    auto reqs = server->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(ScriptedServer::header(reqs[0], "Host"), host + ":" + std::to_string(server->port()));
  }
}

TEST_F(HttpsTest, ServerNameOverrideSetsHostButNotTheAddress) {
  auto server = tls_server(nlohmann::json::array({data_answer("{}")}), pki_->server_cert, pki_->server_key);
  std::string port = std::to_string(server->port());
  auto c = Client::New(options("https://127.0.0.1:" + port, "localhost"));
  ASSERT_TRUE(c.ok());
  ASSERT_FALSE((*c)->Connect());
  EXPECT_EQ((*c)->Endpoint(), "https://127.0.0.1:" + port);
  ASSERT_TRUE((*c)->Do(base::Context::background(), "GET", "/v1/policy", {}, std::nullopt, "", {}, {200}).ok());
  EXPECT_EQ(ScriptedServer::header(server->requests()[0], "Host"), "localhost:" + port);
}

TEST_F(HttpsTest, HandshakeRefusals) {
  struct Case {
    const char* what;
    std::string cert, key, tls_max, server_name;
  } cases[] = {
      {"TLS 1.2 only", pki_->server_cert, pki_->server_key, "1.2", ""},
      {"signed outside the CA file", pki_->other_server_cert, pki_->other_server_key, "", ""},
      {"another name", pki_->server_cert, pki_->server_key, "", "engine.invalid"},
      {"expired", pki_->expired_cert, pki_->expired_key, "", ""},
  };
  // A system-wide trust of the foreign CA must not matter: only the CA file counts.
  setenv("SSL_CERT_FILE", pki_->other_ca.c_str(), 1);
  for (const auto& c : cases) {
    auto server = tls_server(nlohmann::json::array(), c.cert, c.key, "127.0.0.1", c.tls_max);
    std::string address = "127.0.0.1:" + std::to_string(server->port());
    auto client = Client::New(options("https://" + address, c.server_name));
    ASSERT_TRUE(client.ok());
    base::Error e = (*client)->Connect();
    ASSERT_TRUE(e) << c.what;
    EXPECT_EQ(e.message().rfind("TLS handshake with " + address + ": ", 0), 0u) << c.what << ": " << e.message();
    EXPECT_FALSE((*client)->IsConnected());
  }
  unsetenv("SSL_CERT_FILE");
}

TEST_F(HttpsTest, RequestConnectionsTrustOnlyTheCAFile) {
  auto good = tls_server(nlohmann::json::array({data_answer("{}")}), pki_->server_cert, pki_->server_key);
  int port = good->port();
  std::string address = "127.0.0.1:" + std::to_string(port);
  auto c = Client::New(options("https://" + address));
  ASSERT_TRUE(c.ok());
  ASSERT_FALSE((*c)->Connect());
  ASSERT_TRUE((*c)->Do(base::Context::background(), "GET", "/v1/policy", {}, std::nullopt, "", {}, {200}).ok());
  // An impostor with a certificate from a foreign CA takes the port; libcurl's own
  // default trust must not let the next connection through.
  good.reset();
  setenv("SSL_CERT_FILE", pki_->other_ca.c_str(), 1);
  auto impostor = tls_server(nlohmann::json::array({data_answer("{}")}), pki_->other_server_cert,
                             pki_->other_server_key, "127.0.0.1", "", port);
  auto r = (*c)->Do(base::Context::background(), "GET", "/v1/policy", {}, std::nullopt, "", {}, {200});
  unsetenv("SSL_CERT_FILE");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("GET /v1/policy: TLS handshake with " + address + ": ", 0), 0u)
      << r.error().message();
  EXPECT_TRUE(impostor->requests().size() <= 1u) << "nothing but a failed handshake reached it";
}

}  // namespace
