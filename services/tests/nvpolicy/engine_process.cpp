#include "engine_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "nvpolicy/publisher.h"

extern char** environ;

namespace nvtest {

namespace {

void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
  {
    std::ofstream out(path + ".tmp", std::ios::binary | std::ios::trunc);
    out << text;
  }
  chmod((path + ".tmp").c_str(), mode);
  std::rename((path + ".tmp").c_str(), path.c_str());
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The engine refuses to run as root unless told; the tests' own NV_ settings stay out.
std::vector<std::string> engine_environment(const std::string& script) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "NV_", 3) != 0 && std::strncmp(*e, "NOTIFY_", 7) != 0) env.emplace_back(*e);
  env.push_back("NV_FIXTURE_DIR=" + script);
  if (geteuid() == 0) env.push_back("NV_ALLOW_ROOT=1");
  return env;
}

}  // namespace

EngineProcess::EngineProcess() {
  if (!dir_.ok()) return;
  namespace fs = std::filesystem;
  const std::string root = dir_.path();
  socket_ = root + "/api/api.sock";
  script_ = root + "/script";
  log_ = root + "/nv-dpi.log";
  fs::create_directory(root + "/api");
  chmod((root + "/api").c_str(), 0700);
  fs::create_directory(script_);
  fs::create_directories(root + "/plugins/signatures");
  fs::create_directory(root + "/overrides");
  const std::string bundle = root + "/plugins/signatures";
  fs::copy_file(NV_API_SERVICES_FIXTURE, bundle + "/plugin.so");
  chmod((bundle + "/plugin.so").c_str(), 0755);
  write_file(bundle + "/plugin.jsonc", "{\"id\": \"signatures\", \"enabled\": true, \"config\": {}}\n");
  write_file(bundle + "/config.schema.json", "{\"type\": \"object\"}\n");
  write_file(bundle + "/.manifest.sha256",
             "sha256:" + nv::nvpolicy::sha256_hex(read_file(bundle + "/plugin.so")) + "  plugin.so\n");
  write_file(root + "/config.jsonc",
             "{\"engine\": {\"stats_interval_sec\": 0, \"backend_id\": \"4f1c2a9e-7b3d-4e8a-9c21-5d6e7f8a9b0c\","
             " \"plugin_root\": \"" + root + "/plugins\", \"plugin_override_root\": \"" + root + "/overrides\","
             " \"plugin_trust\": {\"mode\": \"permissive\"}},"
             " \"flow_table\": {\"buffer_ring_bytes\": 256},"
             " \"direction\": {\"local_subnets\": [\"192.168.0.0/16\"]},"
             " \"flow_logger\": {\"backends\": {\"lines\": {\"enabled\": true, \"type\": \"json\", \"path\": \"" +
                 root + "/flows.jsonl\"}}},"
             " \"api\": {\"enabled\": true, \"local\": {\"socket_path\": \"" + socket_ + "\", \"owner\": " +
                 std::to_string(geteuid()) + "}}}\n");
}

EngineProcess::~EngineProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  for (int waited = 0; waited < 60000; waited += 10) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) return;
    poll(nullptr, 0, 10);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
}

bool EngineProcess::start(std::string* log) {
  if (!dir_.ok()) {
    *log = "no private runtime folder";
    return false;
  }
  const std::string config = dir_.path() + "/config.jsonc";
  std::vector<std::string> args = {NV_DPI_PATH, "-c", config, "-r", NV_SAMPLE_PCAP, "-L", "-D", "1"};
  std::vector<std::string> env = engine_environment(script_);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir_.path() + "/nv-dpi.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, dir_.path().c_str());
  int rc = posix_spawn(&pid_, NV_DPI_PATH, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    *log = std::string("spawn: ") + std::strerror(rc);
    return false;
  }
  for (int waited = 0; waited < 60000; waited += 20) {
    if (log_text().find("INFO api: HTTP API start: generation 1 active") != std::string::npos) return true;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    poll(nullptr, 0, 20);
  }
  *log = log_text();
  return false;
}

std::string EngineProcess::log_text() const { return read_file(log_); }

void EngineProcess::answer(const std::string& service, int32_t status, const std::vector<uint8_t>& page) const {
  write_file(script_ + "/" + service,
             std::to_string(status) + " 0\n" + std::string(page.begin(), page.end()));
}

std::vector<std::vector<uint8_t>> EngineProcess::calls(const std::string& service) const {
  std::vector<std::vector<uint8_t>> out;
  std::istringstream log(read_file(script_ + "/calls.log"));
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    std::string name, length, hex;
    fields >> name >> length >> hex;
    if (name != service) continue;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    out.push_back(bytes);
  }
  return out;
}

}  // namespace nvtest
