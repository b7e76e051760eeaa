#include "scripted_nrc.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace nvtest {

ScriptedNrc::ScriptedNrc() {
  const char* old = std::getenv("TMPDIR");
  had_tmpdir_ = old != nullptr;
  if (old) saved_tmpdir_ = old;
  ::mkdir(tmpdir().c_str(), 0700);
  ::setenv("TMPDIR", tmpdir().c_str(), 1);
}

ScriptedNrc::~ScriptedNrc() {
  if (had_tmpdir_) ::setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
  else ::unsetenv("TMPDIR");
}

nv::nvpolicy::Compiler ScriptedNrc::compiler(const std::string& body, std::chrono::milliseconds timeout) {
  // Each script gets its own file, so a test may hold several compilers at once.
  std::string path = scripts_++ == 0 ? script_path() : dir_ / ("nrc" + std::to_string(scripts_));
  std::string script = "#!/bin/bash\nPIDS='" + (dir_ / "pids") + "'\nARGS='" + (dir_ / "args") +
                       "'\necho $$ >> \"$PIDS\"\nprintf '%s\\n' \"$@\" > \"$ARGS\"\n" + body + "\n";
  write_file(path, script, 0755);
  nv::nvpolicy::Compiler c;
  c.Path = path;
  c.Timeout = timeout;
  return c;
}

nv::nvpolicy::Compiler ScriptedNrc::answering(const std::string& text, int status) {
  write_file(dir_ / ("answer" + std::to_string(scripts_)), text);
  return compiler("cat '" + (dir_ / ("answer" + std::to_string(scripts_))) + "'\nexit " + std::to_string(status));
}

std::vector<std::string> ScriptedNrc::leftovers() const {
  std::vector<std::string> names;
  DIR* d = ::opendir(tmpdir().c_str());
  if (!d) return {"(TMPDIR missing)"};
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

std::vector<std::string> ScriptedNrc::last_args() const {
  std::vector<std::string> args;
  std::istringstream in(read_file(dir_ / "args"));
  for (std::string line; std::getline(in, line);) args.push_back(line);
  return args;
}

bool ScriptedNrc::processes_gone() const {
  std::istringstream in(read_file(dir_ / "pids"));
  std::vector<std::string> pids;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) pids.push_back(line);
  // An orphan killed with its group may wait a moment for its new parent to reap it.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    bool running = false;
    for (const std::string& pid : pids) {
      std::string stat = read_file("/proc/" + pid + "/stat");
      size_t paren = stat.rfind(')');
      if (!stat.empty() && paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z')
        running = true;
    }
    if (!running) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::string& path, const std::string& data, unsigned mode) {
  std::string tmp = path + ".writing";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << data;
  }
  ::chmod(tmp.c_str(), mode);
  ::rename(tmp.c_str(), path.c_str());
}

}  // namespace nvtest
