#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/sys_error.h"
#include "client/socket_check.h"
#include "client_fixture.h"

using namespace nv;
using namespace nv::client;
using nv::testing::data_answer;

namespace {

// Leaves a bound Unix socket file at path.
void make_socket_file(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  close(fd);
}

class SocketPathTest : public nv::testing::ScriptedClientTest {};

TEST(SocketPath, ShapeAndCanonicalForm) {
  std::string long_path;
  for (int i = 0; i < 16; ++i) long_path += "/" + std::string(255, 'a');  // 4096 bytes
  std::string too_long = "/" + std::string(4096, 'a');
  std::string comp255 = "/run/" + std::string(255, 'c') + "/api.sock";
  std::string comp256 = "/run/" + std::string(256, 'c') + "/api.sock";
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {"/", "must be an absolute path naming a socket"},
      {"", "must be an absolute path naming a socket"},
      {"run/api.sock", "must be an absolute path naming a socket"},
      {"/run/nv/", "must be an absolute path naming a socket"},
      {too_long, "must be an absolute path naming a socket"},
      {"/run//api.sock", "is not canonical"},
      {"/run/./api.sock", "is not canonical"},
      {"/run/../api.sock", "is not canonical"},
      {"/run/nv/..", "is not canonical"},
      {comp256, "is not canonical"},
      {std::string("/run/a\0b/api.sock", 17), "is not canonical"},
  };
  for (const auto& c : cases) {
    auto r = CheckSocketPath(c.path, std::nullopt);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_TRUE(r.error().is(ErrUntrustedEndpoint));
    EXPECT_EQ(r.error().message(), base::format("untrusted nv-dpi endpoint: socket path %q ", {c.path}) + c.want);
  }
  // At the limits the walk goes on and meets the missing entries.
  for (const std::string& path : {long_path, comp255}) {
    auto r = CheckSocketPath(path, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().is(ErrUntrustedEndpoint)) << r.error().message();
    ASSERT_NE(r.error().as<base::SysError>(), nullptr);
    EXPECT_EQ(r.error().as<base::SysError>()->code, ENOENT);
  }
}

TEST_F(SocketPathTest, WalkRefusals) {
  namespace fs = std::filesystem;
  const std::string d = dir_.path();
  fs::create_directory(d + "/real");
  fs::create_symlink(d + "/real", d + "/link");
  make_socket_file(d + "/real/api.sock");
  fs::create_symlink(d + "/real/api.sock", d + "/real/sock-link");
  std::ofstream(d + "/real/file").close();
  fs::create_directory(d + "/open");
  chmod((d + "/open").c_str(), 01777);
  make_socket_file(d + "/open/api.sock");
  fs::create_directory(d + "/fine");
  chmod((d + "/fine").c_str(), 0755);
  make_socket_file(d + "/fine/api.sock");

  struct Case {
    std::string path;
    std::string want;
    bool untrusted;
  } cases[] = {
      {d + "/link/api.sock", "untrusted nv-dpi endpoint: socket directory " + d + "/link is a symbolic link", true},
      {d + "/real/sock-link", "untrusted nv-dpi endpoint: socket path " + d + "/real/sock-link is a symbolic link", true},
      {d + "/real/file", "untrusted nv-dpi endpoint: " + d + "/real/file is not a socket", true},
      {d + "/real/file/api.sock", "open socket directory " + d + "/real/file: not a directory", false},
      {d + "/missing/api.sock", "socket directory " + d + "/missing: no such file or directory", false},
      {d + "/real/missing.sock", "socket " + d + "/real/missing.sock: no such file or directory", false},
      {d + "/open/api.sock",
       "untrusted nv-dpi endpoint: socket directory " + d + "/open is writable by group or others (mode 1777)", true},
  };
  for (const auto& c : cases) {
    auto r = CheckSocketPath(c.path, std::nullopt);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_EQ(r.error().is(ErrUntrustedEndpoint), c.untrusted) << c.path;
  }
  auto fine = CheckSocketPath(d + "/fine/api.sock", std::nullopt);
  ASSERT_TRUE(fine.ok()) << fine.error().message();
  EXPECT_EQ(*fine, 0u);
}

TEST_F(SocketPathTest, OwnersAndTheServiceUID) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders and processes other users";
  const std::string d = dir_.path() + "/svc";
  std::filesystem::create_directories(d + "/api");
  make_socket_file(d + "/api/api.sock");
  ASSERT_EQ(chown(d.c_str(), 501, 501), 0);
  ASSERT_EQ(chown((d + "/api").c_str(), 501, 501), 0);

  auto derived = CheckSocketPath(d + "/api/api.sock", std::nullopt);
  ASSERT_TRUE(derived.ok()) << derived.error().message();
  EXPECT_EQ(*derived, 501u);
  auto given = CheckSocketPath(d + "/api/api.sock", 501u);
  ASSERT_TRUE(given.ok());
  auto other = CheckSocketPath(d + "/api/api.sock", 502u);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message(), "untrusted nv-dpi endpoint: socket directory " + d +
                                         " is owned by UID 501, not root or the nv-dpi service UID 502");
}

TEST_F(SocketPathTest, PeerRunningAsAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders and processes other users";
  socket_ = dir_.path() + "/api.sock";
  nv::testing::ScriptedServer server(dir_.path(), nlohmann::json::array(),
                                     {.unix_path = socket_, .drop_uid = 65534});
  auto c = Client::New({.Socket = socket_});
  ASSERT_TRUE(c.ok());
  base::Error e = (*c)->Connect();
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.is(ErrUntrustedEndpoint));
  EXPECT_EQ(e.message(), "untrusted nv-dpi endpoint: socket peer runs as UID 65534, not the nv-dpi service UID 0");
  EXPECT_FALSE((*c)->IsConnected());

  // With the engine's user named, the same peer passes on both connection paths.
  auto named = Client::New({.Socket = socket_, .ServiceUID = 65534u});
  ASSERT_TRUE(named.ok());
  EXPECT_FALSE((*named)->Connect());
}

TEST_F(SocketPathTest, RequestConnectionsAreCheckedToo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders and processes other users";
  serve({data_answer("{}")});
  ASSERT_TRUE(client_->Do(ctx_, "GET", "/v1/policy", {}, std::nullopt, "", {}, {200}).ok());
  // Another user's process takes the socket's place; the next connection meets it.
  server_.reset();
  unlink(socket_.c_str());
  nv::testing::ScriptedServer impostor(dir_.path(), nlohmann::json::array({data_answer("{}")}),
                                       {.unix_path = socket_, .drop_uid = 65534});
  auto r = client_->Do(ctx_, "GET", "/v1/policy", {}, std::nullopt, "", {}, {200});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(ErrUntrustedEndpoint));
  EXPECT_EQ(r.error().message(),
            "GET /v1/policy: untrusted nv-dpi endpoint: socket peer runs as UID 65534, not the nv-dpi service UID 0");
}

TEST(PeerCheck, NeedsAUnixStreamSocket) {
  int tcp = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(VerifyPeerUID(tcp, 0).message(), "untrusted nv-dpi endpoint: peer credentials need a Unix socket, not tcp socket");
  close(tcp);
  int file = open("/proc/self/exe", O_RDONLY);
  EXPECT_EQ(VerifyPeerUID(file, 0).message(), "untrusted nv-dpi endpoint: peer credentials need a Unix socket, not file");
  close(file);
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  EXPECT_FALSE(VerifyPeerUID(pair[0], geteuid()));
  EXPECT_EQ(peerUID(-1).error().as<base::SysError>()->code, EINVAL);
  close(pair[0]);
  close(pair[1]);
}

TEST_F(SocketPathTest, ConnectReportsSystemErrors) {
  auto c = Client::New({.Socket = dir_.path() + "/absent.sock"});
  ASSERT_TRUE(c.ok());
  base::Error e = (*c)->Connect();
  EXPECT_EQ(e.message(), "socket " + dir_.path() + "/absent.sock: no such file or directory");
  EXPECT_FALSE(e.is(ErrUntrustedEndpoint));
  // A socket file that nobody listens on.
  make_socket_file(dir_.path() + "/dead.sock");
  auto dead = Client::New({.Socket = dir_.path() + "/dead.sock"});
  EXPECT_EQ((*dead)->Connect().message(), "connect to " + dir_.path() + "/dead.sock: connection refused");
}

}  // namespace
