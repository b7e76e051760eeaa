#include "client/transport.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "base/sys_error.h"

namespace nv::client {

using base::Error;

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

void curl_global() {
  static const bool once = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)once;
}

CURLM* new_multi() {
  CURLM* m = curl_multi_init();
  curl_multi_setopt(m, CURLMOPT_MAX_HOST_CONNECTIONS, 2L);
  curl_multi_setopt(m, CURLMOPT_MAX_TOTAL_CONNECTIONS, 2L);
  curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, 2L);
  return m;
}

}  // namespace

std::optional<std::string> Headers::get(std::string_view name) const {
  for (const auto& [n, v] : fields_)
    if (same_name(n, name)) return v;
  return std::nullopt;
}

struct Transport::Transfer {
  Transport* owner = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  base::Context ctx = base::Context::background();
  HttpResponse response;
  bool head_seen = false;
  bool overflow = false;
  int opened_fd = -1;
  Error open_error;
  Error check_error;
  char errbuf[CURL_ERROR_SIZE] = {};
  // Guarded by the transport's mutex.
  bool done = false;
  bool canceled = false;
  CURLcode code = CURLE_OK;
  std::condition_variable cv;
};

namespace {

size_t on_body(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transport::Transfer*>(p);
  size_t len = size * n;
  size_t room = t->owner->body_cap() - t->response.body.size();
  if (len > room) {
    // One byte over the limit is enough to refuse the answer; the rest is dropped
    // with the connection.
    t->response.body.append(data, room);
    t->overflow = true;
    return room;
  }
  t->response.body.append(data, len);
  return len;
}

size_t on_header(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transport::Transfer*>(p);
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new head (after an interim 1xx answer) replaces the previous one.
    t->response.headers.clear();
    t->head_seen = true;
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    t->response.headers.add(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * n;
}

curl_socket_t on_open(void* p, curlsocktype purpose, struct curl_sockaddr* address) {
  auto* t = static_cast<Transport::Transfer*>(p);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  auto fd = t->owner->hooks().open(t->ctx, address);
  if (!fd) {
    t->open_error = fd.error();
    return CURL_SOCKET_BAD;
  }
  t->opened_fd = fd->get();
  return fd->release();
}

int on_prereq(void* p, char*, char*, int, int) {
  auto* t = static_cast<Transport::Transfer*>(p);
  if (Error e = t->owner->hooks().check(t->easy, t->opened_fd)) {
    t->check_error = e;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

bool tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
      return true;
    default:
      return false;
  }
}

}  // namespace

Transport::Transport(TransportHooks hooks, size_t body_limit) : hooks_(std::move(hooks)), body_limit_(body_limit) {
  curl_global();
  multi_ = new_multi();
  thread_ = std::thread([this] { run(); });
}

Transport::~Transport() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    curl_multi_wakeup(multi_);
  }
  thread_.join();
  curl_multi_cleanup(multi_);
}

void Transport::close_idle() {
  {
    std::lock_guard lock(mu_);
    recycle_ = true;
    curl_multi_wakeup(multi_);
  }
}

void Transport::finish(Transfer* t, CURLcode code) {
  curl_multi_remove_handle(multi_, t->easy);
  running_.erase(std::remove(running_.begin(), running_.end(), t), running_.end());
  t->code = code;
  t->done = true;
  t->cv.notify_all();
}

void Transport::run() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stop_) {
        for (Transfer* t : running_) {
          curl_multi_remove_handle(multi_, t->easy);
          t->canceled = true;
          t->done = true;
          t->cv.notify_all();
        }
        running_.clear();
        for (Transfer* t : to_add_) {
          t->canceled = true;
          t->done = true;
          t->cv.notify_all();
        }
        to_add_.clear();
        return;
      }
      while (!to_cancel_.empty()) {
        Transfer* t = to_cancel_.front();
        to_cancel_.pop_front();
        if (t->done) continue;
        auto queued = std::find(to_add_.begin(), to_add_.end(), t);
        if (queued != to_add_.end()) {
          to_add_.erase(queued);
          t->canceled = true;
          t->done = true;
          t->cv.notify_all();
          continue;
        }
        t->canceled = true;
        finish(t, CURLE_ABORTED_BY_CALLBACK);
      }
      if (recycle_ && running_.empty()) {
        // Dropping the multi handle closes every cached connection.
        curl_multi_cleanup(multi_);
        multi_ = new_multi();
        recycle_ = false;
      }
      while (!to_add_.empty()) {
        Transfer* t = to_add_.front();
        to_add_.pop_front();
        running_.push_back(t);
        curl_multi_add_handle(multi_, t->easy);
      }
    }
    int still = 0;
    curl_multi_perform(multi_, &still);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
      std::lock_guard lock(mu_);
      finish(t, msg->data.result);
    }
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
}

}  // namespace nv::client

namespace nv::client {

base::Result<HttpResponse> Transport::perform(const base::Context& ctx, const HttpRequest& req, bool* reading_body) {
  *reading_body = false;
  if (Error e = ctx.err()) return e;
  long timeout_ms = 0;
  if (auto d = ctx.deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*d - base::Context::Clock::now()).count();
    if (left <= 0) return base::kDeadlineExceeded;
    timeout_ms = static_cast<long>(left);
  }

  Transfer t;
  t.owner = this;
  t.ctx = ctx;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  t.easy = easy.get();
  CURL* e = t.easy;
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, 20L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
  if (getenv("NV_CURL_VERBOSE")) curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
  if (timeout_ms > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);
  if (hooks_.open) {
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, on_open);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &t);
  }
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  if (hooks_.check) {
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_prereq);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
  }
  if (hooks_.configure) hooks_.configure(e);

  for (const std::string& line : req.header_lines) t.headers = curl_slist_append(t.headers, line.c_str());
  // curl would add "Expect: 100-continue" to large bodies and wait for it.
  t.headers = curl_slist_append(t.headers, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
  if (req.method == "GET" && !req.body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.body) {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body->data());
    }
  }

  {
    std::unique_lock lock(mu_);
    to_add_.push_back(&t);
    curl_multi_wakeup(multi_);
  }
  auto watch = ctx.on_cancel([this, &t] {
    std::lock_guard lock(mu_);
    if (!t.done) to_cancel_.push_back(&t);
    curl_multi_wakeup(multi_);
  });
  {
    std::unique_lock lock(mu_);
    t.cv.wait(lock, [&] { return t.done; });
  }
  watch = base::Context::Watch();
  curl_slist_free_all(t.headers);

  *reading_body = t.head_seen;
  CURLcode code = t.code;
  if (t.canceled) return ctx.err() ? ctx.err() : base::kCanceled;
  if (code == CURLE_WRITE_ERROR && t.overflow) code = CURLE_OK;
  if (code != CURLE_OK) {
    if (t.open_error) return t.open_error;
    if (t.check_error) return t.check_error;
    if (code == CURLE_OPERATION_TIMEDOUT) return base::kDeadlineExceeded;
    if (code == CURLE_COULDNT_CONNECT && hooks_.connect_error) {
      long os_errno = 0;
      curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_errno);
      return hooks_.connect_error(os_errno ? base::sys_error(static_cast<int>(os_errno)) : base::new_error(t.errbuf));
    }
    std::string text = t.errbuf[0] ? t.errbuf : curl_easy_strerror(code);
    if (tls_failure(code) && hooks_.handshake_error) return hooks_.handshake_error(text);
    return base::new_error(text);
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = static_cast<int>(status);
  return std::move(t.response);
}

}  // namespace nv::client
