// A client on a private Unix socket served by the scripted engine stand-in.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "client/client.h"
#include "scripted_server.h"

namespace nv::testing {

class ScriptedClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!dir_.ok()) GTEST_SKIP() << "no private runtime folder: run as root (/run) or set XDG_RUNTIME_DIR";
  }

  // Starts the server with the script, then builds and connects a client to it.
  client::Client& serve(const nlohmann::json& script) {
    socket_ = dir_.path() + "/api" + std::to_string(++serial_) + ".sock";
    client_.reset();
    // A one-answer list written as {answer} arrives as the answer itself.
    nlohmann::json list = script.is_array() ? script : nlohmann::json::array({script});
    server_ = std::make_unique<ScriptedServer>(dir_.path(), list, ServerOptions{.unix_path = socket_});
    auto c = client::Client::New({.Socket = socket_});
    EXPECT_TRUE(c.ok()) << c.error().message();
    client_ = std::move(*c);
    base::Error e = client_->Connect();
    EXPECT_FALSE(e) << e.message();
    return *client_;
  }

  std::vector<nlohmann::json> requests() const { return server_->requests(); }
  std::string last_request_id() const { return ScriptedServer::header(requests().back(), "X-Request-ID"); }

  PrivateDir dir_;
  std::string socket_;
  std::unique_ptr<ScriptedServer> server_;
  std::unique_ptr<client::Client> client_;
  int serial_ = 0;
  base::Context ctx_ = base::Context::background();
};

}  // namespace nv::testing
