// Test support: private folders for sockets, the scripted engine stand-in
// (scripted_server.py) as a child process, and test certificates.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace nv::testing {

// A fresh folder of mode 0700 under /run (as root) or $XDG_RUNTIME_DIR, removed when
// dropped; empty when neither qualifies (the world-writable temporary folder never does).
class PrivateDir {
 public:
  PrivateDir();
  ~PrivateDir();
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  const std::string& path() const { return path_; }
  bool ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

struct ServerOptions {
  std::string unix_path;    // listen on this socket path
  std::string tcp_address;  // else on this loopback address
  int port = 0;             // 0: chosen by the kernel
  std::optional<int> drop_uid;
  std::string tls_cert, tls_key, tls_client_ca;
  std::string tls_max;  // "1.2" to refuse TLS 1.3
};

class ScriptedServer {
 public:
  ScriptedServer(const std::string& work_dir, const nlohmann::json& script, const ServerOptions& opts);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }
  // Every request received so far, in order.
  std::vector<nlohmann::json> requests() const;
  static std::string header(const nlohmann::json& request, const std::string& name);
  static std::string body(const nlohmann::json& request);

 private:
  std::string log_;
  int pid_ = -1;
  int port_ = 0;
};

// An answer of the script: an envelope echoing the request id with the given data.
nlohmann::json data_answer(const std::string& data_json, int status = 200);
nlohmann::json error_answer(int status, const std::string& error_json);

// Certificates for the TLS tests, written as PEM files into a folder.
struct TestPKI {
  std::string ca, server_cert, server_key, client_cert, client_key;
  std::string other_ca, other_server_cert, other_server_key;  // a CA outside the trusted file
  std::string expired_cert, expired_key;                      // signed by ca, expired
  std::string key_only;                                       // a file with only a private key
  explicit TestPKI(const std::string& dir);
};

}  // namespace nv::testing
