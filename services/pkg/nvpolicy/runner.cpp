#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/context.h"
#include "base/sys_error.h"
#include "nvpolicy/child_process.h"
#include "nvpolicy/compiler.h"
#include "nvpolicy/errors.h"

namespace nv::nvpolicy {

namespace {

const base::Error kStreamsOpen = base::new_error("compiler output streams stayed open past the wait after exit");

// The lookup error of a candidate, or none when it is an executable regular file.
base::Error executable(const std::string& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return base::errorf("stat %s: %w", {file, base::sys_error(errno)});
  if (S_ISDIR(st.st_mode)) return base::sys_error(EISDIR);
  if (!S_ISREG(st.st_mode) || ::access(file.c_str(), X_OK) != 0) return base::sys_error(EACCES);
  return {};
}

base::Result<std::string> look_path(const std::string& file) {
  if (file.find('/') != std::string::npos) {
    if (base::Error e = executable(file)) return base::errorf("exec: %q: %v", {file, e});
    return file;
  }
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "";
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + file;
    if (!executable(candidate)) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return base::errorf("exec: %q: executable file not found in $PATH", {file});
}

// The lexically cleaned form of an absolute path: no empty, "." or ".." elements.
std::string clean_absolute(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

}  // namespace

base::Result<Compiler> SelectCompiler() {
  const char* env = std::getenv("NV_COMPILER_PATH");
  std::string candidate = env && *env ? env : "nrc";
  auto found = look_path(candidate);
  if (!found) return base::new_error("NVPOLICY_COMPILER_UNAVAILABLE: " + found.error().message());
  std::string path = *found;
  if (path.front() != '/') {
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return base::errorf("getwd: %w", {base::sys_error(errno)});
    std::string dir = cwd;
    std::free(cwd);
    path = clean_absolute(dir + "/" + path);
  }
  Compiler c;
  c.Path = path;
  return c;
}

Invocation Compiler::invoke(std::string_view operation, const std::vector<std::string>& args) const {
  Invocation inv;
  if (Path.empty()) {
    inv.Err = base::new_error("NVPOLICY_COMPILER_UNAVAILABLE: compiler not selected");
    return inv;
  }
  ChildLimits limits;
  limits.Timeout = Timeout > base::Duration::zero() ? Timeout : kDefaultCompilerTimeout;
  limits.MaxStdout = static_cast<size_t>(MaxStdoutBytes > 0 ? MaxStdoutBytes : kDefaultMaxStdoutBytes);
  limits.MaxStderr = static_cast<size_t>(MaxStderrBytes > 0 ? MaxStderrBytes : kDefaultMaxStderrBytes);
  ChildRun run = run_child(Path, args, limits);

  std::string op(operation);
  if (run.Overflow) {
    inv.Err = compiler_error(op, -1, "compiler output exceeded capture limit", ErrCaptureLimit);
    return inv;
  }
  if (run.TimedOut) {
    inv.Err = compiler_error(op, -1, "compiler timed out", base::kDeadlineExceeded);
    return inv;
  }
  if (run.StreamsOpen) {
    inv.Err = compiler_error(op, -1, "compiler output stayed open after exit", kStreamsOpen);
    return inv;
  }
  int status = run.Exited ? run.ExitCode : -1;
  if (!run.Exited && !run.Err) run.Err = base::new_error("compiler did not exit");
  if ((status == 0 || status == 1) && run.Stderr.empty()) {
    inv.Stdout = std::move(run.Stdout);
    inv.Exit = status;
    return inv;
  }
  inv.Exit = status;
  inv.Err = compiler_error(op, status, run.Stderr, run.Err);
  return inv;
}

}  // namespace nv::nvpolicy
