// A small engine stand-in for the benchmarks: a thread per connection on a Unix
// socket, answering every request at once with a canned envelope that echoes the
// request id. /v1/catalogue?cursor=N&limit=L serves pages of a catalogue of
// catalogue_items applications.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace nv::bench {

class BenchServer {
 public:
  BenchServer(const std::string& socket_path, int catalogue_items);
  ~BenchServer();
  const std::string& path() const { return path_; }

 private:
  void serve(int fd);
  std::string answer(const std::string& target, const std::string& rid) const;

  std::string path_;
  int listen_fd_ = -1;
  int catalogue_items_;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

// A private folder of mode 0700 under /run (as root) or $XDG_RUNTIME_DIR, removed with
// everything in it when the program ends.
std::string private_dir();

// One GET over a connected socket with keep-alive: writes the request, reads the whole
// answer; false when the connection failed.
bool raw_get(int fd, const std::string& target, std::string& scratch);

}  // namespace nv::bench
