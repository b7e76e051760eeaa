#include "bench_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <stdexcept>

namespace nv::bench {

namespace {

bool read_head(int fd, std::string& buf, size_t& head_end) {
  char chunk[4096];
  for (;;) {
    head_end = buf.find("\r\n\r\n");
    if (head_end != std::string::npos) return true;
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
  }
}

std::string header_value(const std::string& head, const std::string& name) {
  size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    if (strncasecmp(head.c_str() + at, name.c_str(), name.size()) == 0 && head[at + name.size()] == ':') {
      size_t start = head.find_first_not_of(' ', at + name.size() + 1);
      return head.substr(start, head.find("\r\n", start) - start);
    }
  }
  return "";
}

bool write_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string private_dir() {
  std::string parent = geteuid() == 0 ? "/run" : (std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "");
  if (parent.empty()) throw std::runtime_error("no private runtime folder: run as root or set XDG_RUNTIME_DIR");
  std::string templ = parent + "/nv-services-bench-XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
  chmod(templ.c_str(), 0700);
  static std::vector<std::string> made;
  if (made.empty())
    std::atexit([] {
      for (const std::string& d : made) {
        std::error_code ec;
        std::filesystem::remove_all(d, ec);
      }
    });
  made.push_back(templ);
  return templ;
}

BenchServer::BenchServer(const std::string& socket_path, int catalogue_items)
    : path_(socket_path), catalogue_items_(catalogue_items) {
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
  ::unlink(path_.c_str());
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 128) != 0)
    throw std::runtime_error("bind " + path_);
  acceptor_ = std::thread([this] {
    for (;;) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0 || stop_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

BenchServer::~BenchServer() {
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  acceptor_.join();
  for (auto& w : workers_) w.detach();
  ::unlink(path_.c_str());
}

std::string BenchServer::answer(const std::string& target, const std::string& rid) const {
  std::string data;
  if (target.rfind("/v1/catalogue", 0) == 0) {
    int cursor = 0, limit = 200;
    if (size_t c = target.find("cursor="); c != std::string::npos) cursor = std::atoi(target.c_str() + c + 7);
    if (size_t l = target.find("limit="); l != std::string::npos) limit = std::atoi(target.c_str() + l + 6);
    int end = std::min(catalogue_items_, cursor + limit);
    data = R"({"schema_version":1,"backend_id":"b","engine_instance":"e","bundle_id":"s","revision":"r","generation":"1","items":[)";
    for (int i = cursor; i < end; ++i) {
      if (i > cursor) data += ',';
      std::string id = std::to_string(i);
      data += R"({"id":")" + id + R"(","name":"Application )" + id + R"(","slug":"app)" + id +
              R"(","origin":"bundle","state":"active","categories":[{"slug":"web","label":"Web"}],"metadata":{"vendor":"Vendor","tags":["a","b"]}})";
    }
    data += R"(],"next_cursor":)" + (end < catalogue_items_ ? "\"" + std::to_string(end) + "\"" : std::string("null")) +
            R"(,"available_metadata":["vendor","tags"]})";
  } else {
    data = R"({"api_version":1,"required_features":[],"backend_id":null,"backend_id_unavailable":"missing","engine_instance":"e",)"
           R"("build":{"engine":"nv-dpi","version":"0.1.0","build_date":"2026-12-17","build_time":"12:00:00","arch":"x86_64"},)"
           R"("operations":[{"name":"show statistics","owner":"engine","class":"read","available":true,"reason":null}],)"
           R"("catalogue":{"available":true,"reason":null},"policy_publication":{"available":false,"reason":"not_provided"},)"
           R"("live":{"available":false,"reason":"not_provided"}})";
  }
  std::string body = R"({"request_id":")" + rid + R"(","engine_instance":"0123456789abcdef0123456789abcdef","data":)" + data + "}";
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-store\r\nX-Request-ID: " + rid +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void BenchServer::serve(int fd) {
  std::string buf;
  for (;;) {
    size_t head_end;
    if (!read_head(fd, buf, head_end)) break;
    std::string head = buf.substr(0, head_end);
    size_t length = static_cast<size_t>(std::atoll(header_value(head, "Content-Length").c_str()));
    while (buf.size() < head_end + 4 + length) {
      char chunk[4096];
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
    }
    buf.erase(0, head_end + 4 + length);
    size_t sp = head.find(' ');
    std::string target = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
    if (!write_all(fd, answer(target, header_value(head, "X-Request-ID")))) break;
  }
  ::close(fd);
}

bool raw_get(int fd, const std::string& target, std::string& scratch) {
  static const std::string rid = "0123456789abcdef0123456789abcdef";
  if (!write_all(fd, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nX-Request-ID: " + rid +
                         "\r\nAccept: application/json\r\n\r\n"))
    return false;
  scratch.clear();
  size_t head_end;
  if (!read_head(fd, scratch, head_end)) return false;
  size_t length = static_cast<size_t>(std::atoll(header_value(scratch.substr(0, head_end), "Content-Length").c_str()));
  while (scratch.size() < head_end + 4 + length) {
    char chunk[8192];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    scratch.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace nv::bench
