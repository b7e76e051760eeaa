// The HTTP/1.1 transport of one client: one libcurl multi handle driven by one thread.
// Callers hand it a request and wait with their context; a deadline becomes the
// transfer's time limit and a cancellation aborts the transfer. Every new connection
// passes the endpoint's checks: those that need no connection before libcurl connects
// the descriptor the endpoint made, those that need one (the peer's credentials, the
// TLS state) before any request is sent on it.
#pragma once

#include <curl/curl.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "client/unique_fd.h"

namespace nv::client {

// Header fields of an answer, in order; names compare without regard to case.
class Headers {
 public:
  void add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
  void clear() { fields_.clear(); }
  // The first value of the field, or none.
  std::optional<std::string> get(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<std::string> header_lines;  // "Name: value"
  std::optional<std::string> body;
};

struct HttpResponse {
  int status = 0;
  Headers headers;
  std::string body;  // at most body_limit + 1 bytes
};

struct TransportHooks {
  // Runs before each new connection: the endpoint's checks that need no connection,
  // then a fresh socket; it may point libcurl's address at the endpoint. Optional.
  std::function<base::Result<UniqueFd>(const base::Context&, curl_sockaddr*)> open;
  // Sets the endpoint's own options on each transfer.
  std::function<void(CURL*)> configure;
  // Checks the established connection before each request is sent (peer credentials,
  // TLS state); opened_fd is the descriptor open made for this request's new
  // connection, or -1 when the request reuses a connection checked before.
  std::function<base::Error(CURL*, int opened_fd)> check;
  // The error of a connect that failed with the system error given.
  std::function<base::Error(const base::Error&)> connect_error;
  // The error of a failed TLS handshake, from libcurl's text; may be empty.
  std::function<base::Error(const std::string&)> handshake_error;
};

class Transport {
 public:
  Transport(TransportHooks hooks, size_t body_limit);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // A transport failure comes back as the error; *reading_body tells whether the
  // answer's head had arrived when it failed.
  base::Result<HttpResponse> perform(const base::Context& ctx, const HttpRequest& req, bool* reading_body);

  // Closes idle connections once no transfer is running; running ones finish.
  void close_idle();

  struct Transfer;
  const TransportHooks& hooks() const { return hooks_; }
  size_t body_cap() const { return body_limit_ + 1; }

 private:
  void run();
  void finish(Transfer* t, CURLcode code);

  TransportHooks hooks_;
  size_t body_limit_;
  CURLM* multi_ = nullptr;  // replaced only by the thread, under mu_
  std::mutex mu_;
  std::deque<Transfer*> to_add_;
  std::deque<Transfer*> to_cancel_;
  std::vector<Transfer*> running_;
  bool recycle_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace nv::client
