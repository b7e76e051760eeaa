#include "scripted_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace nv::testing {

PrivateDir::PrivateDir() {
  std::string parent;
  if (geteuid() == 0 && access("/run", W_OK) == 0) {
    parent = "/run";
  } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
    struct stat st;
    if (stat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 022) == 0) parent = xdg;
  }
  if (parent.empty()) return;
  std::string templ = parent + "/nv-services-test-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) return;
  chmod(templ.c_str(), 0700);
  path_ = templ;
}

PrivateDir::~PrivateDir() {
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

ScriptedServer::ScriptedServer(const std::string& work_dir, const nlohmann::json& script, const ServerOptions& opts) {
  static int serial = 0;
  std::string stem = work_dir + "/server" + std::to_string(++serial);
  std::string script_path = stem + ".json";
  log_ = stem + ".log";
  std::ofstream(script_path) << script.dump();
  std::ofstream(log_).close();
  std::vector<std::string> args = {"python3", NV_SCRIPTED_SERVER, "--script", script_path, "--log", log_};
  if (!opts.unix_path.empty()) args.insert(args.end(), {"--unix", opts.unix_path});
  else args.insert(args.end(), {"--tcp", opts.tcp_address.empty() ? "127.0.0.1" : opts.tcp_address});
  if (opts.port) args.insert(args.end(), {"--port", std::to_string(opts.port)});
  if (opts.drop_uid) args.insert(args.end(), {"--drop-uid", std::to_string(*opts.drop_uid)});
  if (!opts.tls_cert.empty())
    args.insert(args.end(), {"--tls-cert", opts.tls_cert, "--tls-key", opts.tls_key, "--tls-client-ca", opts.tls_client_ca});
  if (!opts.tls_max.empty()) args.insert(args.end(), {"--tls-max", opts.tls_max});

  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("python3", argv.data());
    _exit(127);
  }
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[256] = {};
  if (!fgets(line, sizeof line, f)) {
    fclose(f);
    throw std::runtime_error("the scripted server did not start");
  }
  fclose(f);
  std::string ready = line;
  if (ready.rfind("ready ", 0) != 0) throw std::runtime_error("the scripted server said: " + ready);
  if (opts.unix_path.empty()) port_ = std::stoi(ready.substr(6));
}

ScriptedServer::~ScriptedServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::vector<nlohmann::json> ScriptedServer::requests() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

std::string ScriptedServer::header(const nlohmann::json& request, const std::string& name) {
  for (const auto& h : request["headers"])
    if (strcasecmp(h[0].get<std::string>().c_str(), name.c_str()) == 0) return h[1];
  return "";
}

std::string ScriptedServer::body(const nlohmann::json& request) {
  std::string b64 = request["body_b64"];
  std::string out((b64.size() / 4) * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  size_t pad = b64.size() >= 2 ? (b64[b64.size() - 1] == '=') + (b64[b64.size() - 2] == '=') : 0;
  out.resize(n < 0 ? 0 : static_cast<size_t>(n) - pad);
  return out;
}

nlohmann::json data_answer(const std::string& data_json, int status) {
  return {{"status", status},
          {"body", R"({"request_id":"{rid}","engine_instance":"0123456789abcdef0123456789abcdef","data":)" + data_json + "}"}};
}

nlohmann::json error_answer(int status, const std::string& error_json) {
  return {{"status", status},
          {"body", R"({"request_id":"{rid}","engine_instance":"0123456789abcdef0123456789abcdef","error":)" + error_json + "}"}};
}

namespace {

EVP_PKEY* new_key() { return EVP_EC_gen("P-256"); }

void write_pem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = fopen(path.c_str(), "w");
  if (cert) PEM_write_X509(f, cert);
  if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(f);
}

X509* new_cert(const std::string& cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, bool ca,
               const std::string& san, long from_days, long to_days) {
  static long serial = 1;
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), ++serial);
  X509_gmtime_adj(X509_getm_notBefore(x), from_days * 86400);
  X509_gmtime_adj(X509_getm_notAfter(x), to_days * 86400);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer ? issuer : x, x, nullptr, nullptr, 0);
  auto add = [&](int nid, const std::string& value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  };
  add(NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  if (ca) add(NID_key_usage, "critical,keyCertSign,cRLSign");
  if (!san.empty()) add(NID_subject_alt_name, san);
  X509_sign(x, issuer_key ? issuer_key : key, EVP_sha256());
  return x;
}

}  // namespace

TestPKI::TestPKI(const std::string& dir) {
  const std::string san = "DNS:localhost,IP:127.0.0.1,IP:::1";
  EVP_PKEY* ca_key = new_key();
  X509* ca_cert = new_cert("test CA", ca_key, nullptr, nullptr, true, "", -1, 30);
  EVP_PKEY* other_key = new_key();
  X509* other_cert = new_cert("other CA", other_key, nullptr, nullptr, true, "", -1, 30);

  ca = dir + "/ca.pem";
  write_pem(ca, ca_cert, nullptr);
  other_ca = dir + "/other-ca.pem";
  write_pem(other_ca, other_cert, nullptr);

  auto leaf = [&](const std::string& stem, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key,
                  const std::string& leaf_san, long from, long to, std::string& cert_path, std::string& key_path) {
    EVP_PKEY* k = new_key();
    X509* c = new_cert(cn, k, issuer, issuer_key, false, leaf_san, from, to);
    cert_path = dir + "/" + stem + ".pem";
    key_path = dir + "/" + stem + "-key.pem";
    write_pem(cert_path, c, nullptr);
    write_pem(key_path, nullptr, k);
    X509_free(c);
    EVP_PKEY_free(k);
  };
  leaf("server", "localhost", ca_cert, ca_key, san, -1, 30, server_cert, server_key);
  leaf("client", "nv-cli", ca_cert, ca_key, "", -1, 30, client_cert, client_key);
  leaf("other-server", "localhost", other_cert, other_key, san, -1, 30, other_server_cert, other_server_key);
  leaf("expired", "localhost", ca_cert, ca_key, san, -10, -2, expired_cert, expired_key);
  key_only = dir + "/key-only.pem";
  write_pem(key_only, nullptr, ca_key);
  X509_free(ca_cert);
  X509_free(other_cert);
  EVP_PKEY_free(ca_key);
  EVP_PKEY_free(other_key);
}

}  // namespace nv::testing
