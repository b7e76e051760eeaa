#include "client/client.h"

#include <curl/curl.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "base/sys_error.h"

#include "client/https_endpoint.h"
#include "client/socket_check.h"

namespace nv::client {

using base::Error;
using base::errorf;

namespace {

std::string query_escape(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

// Names in sorted order, each value as name=value, joined with "&".
std::string encode_query(const Query& query) {
  std::string out;
  for (const auto& [name, values] : query)
    for (const std::string& v : values) {
      if (!out.empty()) out += '&';
      out += query_escape(name) + "=" + query_escape(v);
    }
  return out;
}

std::string host_port(const std::string& host, const std::string& port) {
  return host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
}

CURLcode on_ssl_ctx(CURL*, void* ctx, void* p) {
  auto* ep = static_cast<const HttpsEndpoint*>(p);
  return ep->apply(static_cast<SSL_CTX*>(ctx)) ? CURLE_SSL_CERTPROBLEM : CURLE_OK;
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// libcurl 7.88 connects every descriptor itself, even one its socket-option hook
// reports as connected, so the walk runs before the connect and the peer check after
// it, on the very descriptor that carries the requests, before anything is sent.
TransportHooks unix_hooks(const std::string& path, std::optional<uint32_t> service_uid) {
  struct Shared {
    std::mutex mu;
    std::map<int, uint32_t> expected;  // descriptor -> the service UID its walk found
  };
  auto shared = std::make_shared<Shared>();
  TransportHooks hooks;
  hooks.open = [path, service_uid, shared](const base::Context& ctx, curl_sockaddr* address) -> base::Result<UniqueFd> {
    auto uid = CheckSocketPath(path, service_uid);
    if (!uid) return uid.error();
    if (Error e = ctx.err()) return errorf("connect to %s: %w", {path, e});
    sockaddr_un un{};
    if (path.size() >= sizeof un.sun_path) return errorf("connect to %s: %w", {path, base::sys_error(ENAMETOOLONG)});
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return errorf("connect to %s: %w", {path, base::sys_error(errno)});
    un.sun_family = AF_UNIX;
    std::memcpy(un.sun_path, path.data(), path.size());
    // libcurl's address storage holds any socket address.
    address->family = AF_UNIX;
    address->socktype = SOCK_STREAM;
    address->protocol = 0;
    address->addrlen = static_cast<unsigned>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    std::memcpy(&address->addr, &un, address->addrlen);
    std::lock_guard lock(shared->mu);
    shared->expected[fd.get()] = *uid;
    return fd;
  };
  hooks.configure = [](CURL* e) {
    curl_easy_setopt(e, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 0L);
  };
  hooks.check = [shared](CURL*, int fd) -> Error {
    if (fd < 0) return {};
    uint32_t expected;
    {
      std::lock_guard lock(shared->mu);
      auto it = shared->expected.find(fd);
      if (it == shared->expected.end()) return errorf("%w: no checked socket path for this connection", {ErrUntrustedEndpoint});
      expected = it->second;
      shared->expected.erase(it);
    }
    return VerifyPeerUID(fd, expected);
  };
  hooks.connect_error = [path](const Error& e) { return errorf("connect to %s: %w", {path, e}); };
  return hooks;
}

}  // namespace

Argument Argument::text(std::string_view s) {
  base::JsonWriter w;
  w.string(s);
  return {w.take(), {}};
}

Client::~Client() = default;

base::Result<std::unique_ptr<Client>> Client::New(const ClientOptions& opts) {
  std::unique_ptr<Client> c(new Client());
  c->timeout_ = opts.Timeout <= base::Duration::zero() ? kDefaultTimeout : opts.Timeout;
  TransportHooks hooks;
  if (!opts.Socket.empty()) {
    if (!opts.APIURL.empty()) return base::new_error("choose either a Unix socket path or an HTTPS URL, not both");
    if (!opts.TLSCert.empty() || !opts.TLSKey.empty() || !opts.TLSCA.empty() || !opts.TLSServerName.empty())
      return base::new_error("TLS settings apply only to an HTTPS URL");
    c->serviceUID_ = opts.ServiceUID;
    c->socketPath_ = opts.Socket;
    c->endpoint_ = opts.Socket;
    c->base_ = "http://localhost";
    c->host_ = "localhost";
    hooks = unix_hooks(opts.Socket, opts.ServiceUID);
  } else {
    if (opts.APIURL.empty()) return base::new_error("no nv-dpi API endpoint: set a Unix socket path or an HTTPS URL");
    if (opts.ServiceUID) return base::new_error("the service UID applies only to a Unix socket");
    auto ep = newHTTPSEndpoint(opts.APIURL, opts.TLSCert, opts.TLSKey, opts.TLSCA, opts.TLSServerName);
    if (!ep) return ep.error();
    c->https_ = *ep;
    const HttpsEndpoint* https = c->https_.get();
    c->endpoint_ = "https://" + https->address;
    // The URL names the server name, so libcurl sends and verifies it; the connection
    // itself goes to the address.
    c->base_ = "https://" + host_port(https->serverName, https->port);
    c->host_ = https->host;
    std::shared_ptr<curl_slist> connect_to(
        curl_slist_append(nullptr, (host_port(https->serverName, https->port) + ":" + https->address).c_str()),
        SlistFree());
    std::shared_ptr<const HttpsEndpoint> keep = c->https_;
    std::string ca = opts.TLSCA;
    hooks.configure = [keep, connect_to, ca](CURL* e) {
      curl_easy_setopt(e, CURLOPT_CONNECT_TO, connect_to.get());
      curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_3) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
      curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
      curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
      curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, keep.get());
    };
    hooks.check = [keep](CURL* e, int) -> Error {
      curl_tlssessioninfo* info = nullptr;
      if (curl_easy_getinfo(e, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info || !info->internals)
        return errorf("%w: %s gave no TLS state", {ErrUntrustedEndpoint, keep->address});
      return keep->check(static_cast<SSL*>(info->internals));
    };
    std::string address = https->address;
    hooks.connect_error = [address](const Error& e) { return errorf("connect to %s: %w", {address, e}); };
    hooks.handshake_error = [address](const std::string& text) {
      return errorf("TLS handshake with %s: %w", {address, base::new_error(text)});
    };
  }
  c->transport_ = std::make_unique<Transport>(std::move(hooks), kMaxResponseBytes);
  return c;
}

Error Client::Connect() {
  base::Context ctx = base::Context::background().with_timeout(timeout_);
  Error err;
  if (https_) {
    auto conn = https_->dial(ctx);
    if (!conn) err = conn.error();
  } else {
    auto fd = dialUnix(ctx, socketPath_, serviceUID_);
    if (!fd) err = fd.error();
  }
  connected_.store(!err);
  return err;
}

Error Client::Close() {
  connected_.store(false);
  transport_->close_idle();
  return {};
}

base::Result<Response> Client::Do(const base::Context& caller, std::string_view method, std::string_view path,
                                  const Query& query, const std::optional<std::string>& body,
                                  std::string_view content_type, const HeaderFields& headers,
                                  std::initializer_list<int> accepted) {
  if (!connected_.load()) return ErrNotConnected;
  base::Context ctx = caller.deadline() ? caller : caller.with_timeout(timeout_);

  HttpRequest req;
  req.method = std::string(method);
  req.url = base_ + std::string(path);
  if (std::string q = encode_query(query); !q.empty()) req.url += "?" + q;
  req.body = body;
  for (char c : method)
    if (!std::isupper(static_cast<unsigned char>(c))) return errorf("net/http: invalid method %q", {method});

  auto rid = newRequestID();
  if (!rid) return errorf("request id: %v", {rid.error()});
  req.header_lines.push_back("Host: " + host_);
  for (const auto& [name, value] : headers) req.header_lines.push_back(name + ": " + value);
  if (body) req.header_lines.push_back("Content-Type: " + std::string(content_type));
  req.header_lines.push_back("X-Request-ID: " + *rid);
  req.header_lines.push_back("Accept: application/json");

  bool reading_body = false;
  auto answer = transport_->perform(ctx, req, &reading_body);
  if (!answer) {
    connected_.store(false);
    if (reading_body) return errorf("%s %s: read response: %w", {method, path, answer.error()});
    return errorf("%s %s: %w", {method, path, answer.error()});
  }
  if (answer->body.size() > kMaxResponseBytes)
    return errorf("%w: %s %s answered more than %d bytes", {ErrMalformedResponse, method, path, kMaxResponseBytes});

  auto env = decodeEnvelope(answer->status, answer->headers, answer->body, *rid);
  if (!env) return errorf("%s %s: %w", {method, path, env.error()});
  if (env->Err) return make_error(newAPIError(answer->status, answer->headers, *env));
  if (std::find(accepted.begin(), accepted.end(), answer->status) == accepted.end())
    return errorf("%w: %s %s answered HTTP %d", {ErrMalformedResponse, method, path, answer->status});
  Response r;
  r.StatusCode = answer->status;
  r.Header = std::move(answer->headers);
  r.RequestID = env->RequestID;
  r.EngineInstance = env->EngineInstance;
  r.Data = std::move(env->Data);
  return r;
}

}  // namespace nv::client
