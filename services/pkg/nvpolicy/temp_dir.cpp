#include "nvpolicy/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>

#include "base/sys_error.h"

namespace nv::nvpolicy {

namespace {

base::Error path_error(const char* op, const std::string& path, int code) {
  return base::errorf("%s %s: %w", {op, path, base::sys_error(code)});
}

// Empties the directory open as dirfd, depth first, without following links.
base::Error clear_dir(int dirfd, const std::string& path) {
  DIR* dir = ::fdopendir(dirfd);
  if (!dir) {
    int code = errno;
    ::close(dirfd);
    return path_error("open", path, code);
  }
  base::Error failed;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (::unlinkat(::dirfd(dir), name.c_str(), 0) == 0 || errno == ENOENT) continue;
    if (errno != EISDIR && errno != EPERM) {
      if (!failed) failed = path_error("unlink", path + "/" + name, errno);
      continue;
    }
    int child = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
      if (!failed) failed = path_error("open", path + "/" + name, errno);
      continue;
    }
    if (base::Error e = clear_dir(child, path + "/" + name); e && !failed) failed = e;
    if (::unlinkat(::dirfd(dir), name.c_str(), AT_REMOVEDIR) != 0 && !failed)
      failed = path_error("unlinkat", path + "/" + name, errno);
  }
  ::closedir(dir);
  return failed;
}

}  // namespace

base::Result<TempDir> TempDir::make(std::string_view prefix) {
  const char* env = std::getenv("TMPDIR");
  std::string root = env && *env ? env : "/tmp";
  std::string pattern = root + "/" + std::string(prefix) + "XXXXXX";
  if (!::mkdtemp(pattern.data())) return path_error("mkdtemp", pattern, errno);
  return TempDir(pattern);
}

TempDir::~TempDir() {
  if (!path_.empty()) remove_tree(path_);
}

std::string TempDir::release() {
  std::string path = std::move(path_);
  path_.clear();
  return path;
}

base::Error remove_tree(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return path_error("open", path, errno);
  base::Error failed = clear_dir(fd, path);
  if (::rmdir(path.c_str()) != 0 && !failed) failed = path_error("rmdir", path, errno);
  return failed;
}

base::Error write_new_file(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return path_error("open", path, errno);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return path_error("write", path, code);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return path_error("close", path, errno);
  return {};
}

bool validSourceName(std::string_view name) {
  int segments = 0;
  size_t start = 0;
  for (;;) {
    size_t end = name.find('/', start);
    std::string_view seg = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (++segments > 2) return false;
    if (seg.empty() || seg == "." || seg == ".." || seg.find('\\') != std::string_view::npos ||
        seg.find('\0') != std::string_view::npos)
      return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

base::Result<std::string> snapshot(const std::vector<Source>& sources) {
  std::set<std::string> seen;
  for (const Source& s : sources)
    if (!validSourceName(s.Name) || !seen.insert(s.Name).second)
      return base::errorf("invalid or duplicate policy source name %q", {s.Name});
  auto dir = TempDir::make("nv-cli-nrc-");
  if (!dir) return dir.error();
  std::string root = dir->file("sources");
  if (::mkdir(root.c_str(), 0700) != 0) return path_error("mkdir", root, errno);
  for (const Source& s : sources) {
    size_t slash = s.Name.find('/');
    if (slash != std::string::npos) {
      std::string sub = root + "/" + s.Name.substr(0, slash);
      if (::mkdir(sub.c_str(), 0700) != 0 && errno != EEXIST) return path_error("mkdir", sub, errno);
    }
    if (base::Error e = write_new_file(root + "/" + s.Name, s.Data)) return e;
  }
  return dir->release();
}

}  // namespace nv::nvpolicy
