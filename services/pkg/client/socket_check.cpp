#include "client/socket_check.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/sys_error.h"
#include "client/errors.h"

namespace nv::client {

using base::Error;
using base::errorf;

namespace {

constexpr size_t kMaxSocketPath = 4096;
constexpr size_t kMaxComponent = 255;
constexpr int kDirFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

struct DirectoryInfo {
  std::string path;
  uint32_t uid;
  uint32_t mode;
};

}  // namespace

base::Result<uint32_t> CheckSocketPath(const std::string& path, std::optional<uint32_t> service_uid) {
  if (path.size() < 2 || path.front() != '/' || path.back() == '/' || path.size() > kMaxSocketPath)
    return errorf("%w: socket path %q must be an absolute path naming a socket", {ErrUntrustedEndpoint, path});

  std::vector<std::string> components;
  for (size_t start = 1; start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    components.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  for (const std::string& c : components)
    if (c.empty() || c == "." || c == ".." || c.size() > kMaxComponent || c.find('\0') != std::string::npos)
      return errorf("%w: socket path %q is not canonical", {ErrUntrustedEndpoint, path});

  UniqueFd dir(::open("/", kDirFlags));
  if (dir.get() < 0) return errorf("open /: %w", {base::sys_error(errno)});

  std::vector<DirectoryInfo> walked;
  auto record = [&](const std::string& at) -> Error {
    struct stat st;
    if (::fstat(dir.get(), &st) != 0) return errorf("stat %s: %w", {at, base::sys_error(errno)});
    if (!S_ISDIR(st.st_mode)) return errorf("%w: %s is not a directory", {ErrUntrustedEndpoint, at});
    walked.push_back({at, static_cast<uint32_t>(st.st_uid), static_cast<uint32_t>(st.st_mode)});
    return {};
  };
  if (Error e = record("/")) return e;

  std::string so_far;
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    so_far += "/" + components[i];
    struct stat st;
    if (::fstatat(dir.get(), components[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return errorf("socket directory %s: %w", {so_far, base::sys_error(errno)});
    if (S_ISLNK(st.st_mode)) return errorf("%w: socket directory %s is a symbolic link", {ErrUntrustedEndpoint, so_far});
    int next = ::openat(dir.get(), components[i].c_str(), kDirFlags);
    if (next < 0) {
      int err = errno;
      if (err == ELOOP) return errorf("%w: socket directory %s is a symbolic link", {ErrUntrustedEndpoint, so_far});
      return errorf("open socket directory %s: %w", {so_far, base::sys_error(err)});
    }
    dir.reset(next);
    if (Error e = record(so_far)) return e;
  }

  struct stat st;
  if (::fstatat(dir.get(), components.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errorf("socket %s: %w", {path, base::sys_error(errno)});
  if (S_ISLNK(st.st_mode)) return errorf("%w: socket path %s is a symbolic link", {ErrUntrustedEndpoint, path});
  if (!S_ISSOCK(st.st_mode)) return errorf("%w: %s is not a socket", {ErrUntrustedEndpoint, path});
  dir.reset();

  uint32_t expected = service_uid ? *service_uid : walked.back().uid;
  for (const DirectoryInfo& d : walked) {
    if (d.uid != 0 && d.uid != expected)
      return errorf("%w: socket directory %s is owned by UID %d, not root or the nv-dpi service UID %d",
                    {ErrUntrustedEndpoint, d.path, d.uid, expected});
    if (d.mode & 022)
      return errorf("%w: socket directory %s is writable by group or others (mode %04o)",
                    {ErrUntrustedEndpoint, d.path, d.mode & 07777});
  }
  return expected;
}

std::string descriptor_kind(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return "closed descriptor";
  if (!S_ISSOCK(st.st_mode)) return S_ISFIFO(st.st_mode) ? "pipe" : "file";
  int domain = 0, type = 0;
  socklen_t len = sizeof domain;
  ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len);
  len = sizeof type;
  ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len);
  const char* family = domain == AF_UNIX ? "unix" : (domain == AF_INET || domain == AF_INET6) ? "" : "other";
  if (domain == AF_INET || domain == AF_INET6) return type == SOCK_STREAM ? "tcp socket" : "udp socket";
  std::string kind = family;
  kind += type == SOCK_STREAM ? " socket" : type == SOCK_DGRAM ? " datagram socket" : " packet socket";
  return kind;
}

base::Result<uint32_t> peerUID(int fd) {
  if (fd < 0) return base::sys_error(EINVAL);
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return base::sys_error(errno);
  if (cred.uid == static_cast<uid_t>(-1)) return base::new_error("the kernel reported no peer UID");
  return static_cast<uint32_t>(cred.uid);
}

Error VerifyPeerUID(int fd, uint32_t expected) {
  if (descriptor_kind(fd) != "unix socket")
    return errorf("%w: peer credentials need a Unix socket, not %T", {ErrUntrustedEndpoint, descriptor_kind(fd)});
  auto uid = peerUID(fd);
  if (!uid) return errorf("%w: read peer credentials: %v", {ErrUntrustedEndpoint, uid.error()});
  if (*uid != expected)
    return errorf("%w: socket peer runs as UID %d, not the nv-dpi service UID %d", {ErrUntrustedEndpoint, *uid, expected});
  return {};
}

base::Result<UniqueFd> dialUnix(const base::Context& ctx, const std::string& path,
                                std::optional<uint32_t> service_uid) {
  auto uid = CheckSocketPath(path, service_uid);
  if (!uid) return uid.error();
  if (Error e = ctx.err()) return errorf("connect to %s: %w", {path, e});
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path)
    return errorf("connect to %s: %w", {path, base::sys_error(ENAMETOOLONG)});
  std::memcpy(addr.sun_path, path.data(), path.size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return errorf("connect to %s: %w", {path, base::sys_error(errno)});
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return errorf("connect to %s: %w", {path, base::sys_error(errno)});
  if (Error e = VerifyPeerUID(fd.get(), *uid)) return e;
  return fd;
}

}  // namespace nv::client
