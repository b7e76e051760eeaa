#include "client/https_endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/sys_error.h"
#include "client/errors.h"

namespace nv::client {

using base::Error;
using base::errorf;

namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string join_host_port(const std::string& host, const std::string& port) {
  return host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
}

std::string openssl_error_text() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown TLS library error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

base::Result<std::string> read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return errorf("open %s: %w", {name, base::sys_error(errno ? errno : ENOENT)});
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every CERTIFICATE block of a PEM text that parses; other blocks are skipped.
std::vector<X509Ptr> pem_certificates(const std::string& pem) {
  std::vector<X509Ptr> out;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) break;
    if (std::string(name) == "CERTIFICATE") {
      const unsigned char* p = data;
      if (X509* x = d2i_X509(nullptr, &p, len)) out.emplace_back(x);
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();
  BIO_free(bio);
  return out;
}

struct ParsedURL {
  std::string scheme, host, port;
  bool user = false, query = false, fragment = false, opaque = false;
  std::string path;
};

base::Result<ParsedURL> parse_url(const std::string& raw) {
  ParsedURL u;
  for (unsigned char c : raw)
    if (c < 0x20 || c == 0x7F) return errorf("parse %q: net/url: invalid control character in URL", {raw});
  std::string rest = raw;
  size_t colon = rest.find(':');
  if (colon != std::string::npos && colon > 0) {
    bool scheme_ok = std::isalpha(static_cast<unsigned char>(rest[0]));
    for (size_t i = 1; i < colon && scheme_ok; ++i) {
      char c = rest[i];
      scheme_ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    }
    if (scheme_ok) {
      u.scheme = lower(rest.substr(0, colon));
      rest = rest.substr(colon + 1);
    }
  } else if (colon == 0) {
    return errorf("parse %q: missing protocol scheme", {raw});
  }
  if (size_t hash = rest.find('#'); hash != std::string::npos) {
    u.fragment = true;
    rest.resize(hash);
  }
  if (size_t q = rest.find('?'); q != std::string::npos) {
    u.query = true;
    rest.resize(q);
  }
  if (rest.rfind("//", 0) != 0) {
    u.opaque = !u.scheme.empty() && !rest.empty() && rest[0] != '/';
    u.path = rest;
    return u;
  }
  rest = rest.substr(2);
  size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  u.path = slash == std::string::npos ? "" : rest.substr(slash);
  if (size_t at = authority.rfind('@'); at != std::string::npos) {
    u.user = true;
    authority = authority.substr(at + 1);
  }
  std::string port_part;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return errorf("parse %q: missing ']' in host", {raw});
    u.host = authority.substr(1, close - 1);
    port_part = authority.substr(close + 1);
    if (!port_part.empty() && port_part[0] != ':')
      return errorf("parse %q: invalid port %q after host", {raw, port_part});
  } else {
    size_t c = authority.rfind(':');
    u.host = authority.substr(0, c);
    if (c != std::string::npos) port_part = authority.substr(c);
  }
  if (!port_part.empty()) {
    for (size_t i = 1; i < port_part.size(); ++i)
      if (port_part[i] < '0' || port_part[i] > '9') return errorf("parse %q: invalid port %q after host", {raw, port_part});
    u.port = port_part.substr(1);
  }
  return u;
}

bool is_ip_literal(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Waits until fd is ready for events or the context ends.
Error wait_fd(const base::Context& ctx, int fd, short events) {
  for (;;) {
    if (Error e = ctx.err()) return e;
    int timeout = 100;
    if (auto d = ctx.deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*d - base::Context::Clock::now()).count();
      if (left <= 0) return base::kDeadlineExceeded;
      if (left < timeout) timeout = static_cast<int>(left);
    }
    struct pollfd p {fd, events, 0};
    int rc = ::poll(&p, 1, timeout);
    if (rc > 0) return {};
    if (rc < 0 && errno != EINTR) return base::sys_error(errno);
  }
}

}  // namespace

Error HttpsEndpoint::apply(SSL_CTX* ctx) const {
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  if (SSL_CTX_use_certificate(ctx, client_chain.front().get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, client_key.get()) != 1)
    return base::new_error(openssl_error_text());
  SSL_CTX_clear_chain_certs(ctx);
  for (size_t i = 1; i < client_chain.size(); ++i) SSL_CTX_add1_chain_cert(ctx, client_chain[i].get());
  X509_STORE* store = X509_STORE_new();
  for (const X509Ptr& root : roots) X509_STORE_add_cert(store, root.get());
  SSL_CTX_set_cert_store(ctx, store);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return {};
}

Error HttpsEndpoint::check(SSL* ssl) const {
  int version = SSL_version(ssl);
  if (version != TLS1_3_VERSION)
    return errorf("%w: %s negotiated TLS version %#04x, not TLS 1.3",
                  {ErrUntrustedEndpoint, address, static_cast<unsigned>(version)});
  if (SSL_session_reused(ssl)) return errorf("%w: %s resumed a TLS session", {ErrUntrustedEndpoint, address});
  const unsigned char* alpn = nullptr;
  unsigned alpn_len = 0;
  SSL_get0_alpn_selected(ssl, &alpn, &alpn_len);
  std::string proto(reinterpret_cast<const char*>(alpn), alpn_len);
  if (alpn_len > 0 && proto != "http/1.1")
    return errorf("%w: %s negotiated %q, not HTTP/1.1", {ErrUntrustedEndpoint, address, proto});
  return {};
}

base::Result<UniqueFd> HttpsEndpoint::connect_tcp(const base::Context& ctx) const {
  auto fail = [&](const Error& e) { return errorf("connect to %s: %w", {address, e}); };
  if (Error e = ctx.err()) return fail(e);
  struct addrinfo hints {};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  struct addrinfo* list = nullptr;
  int rc = ::getaddrinfo(url_host.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) return fail(base::errorf("lookup %s: %s", {url_host, gai_strerror(rc)}));
  Error last = base::sys_error(ECONNREFUSED);
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    if (fd.get() < 0) {
      last = base::sys_error(errno);
      continue;
    }
    if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        last = base::sys_error(errno);
        continue;
      }
      if (Error e = wait_fd(ctx, fd.get(), POLLOUT)) {
        last = e;
        break;
      }
      int so_error = 0;
      socklen_t len = sizeof so_error;
      ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &so_error, &len);
      if (so_error != 0) {
        last = base::sys_error(so_error);
        continue;
      }
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    ::freeaddrinfo(list);
    return fd;
  }
  ::freeaddrinfo(list);
  return fail(last);
}

base::Result<TlsConn> HttpsEndpoint::dial(const base::Context& ctx) const {
  auto tcp = connect_tcp(ctx);
  if (!tcp) return tcp.error();
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> sctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  auto handshake_error = [&](const Error& e) { return errorf("TLS handshake with %s: %w", {address, e}); };
  if (!sctx) return handshake_error(base::new_error(openssl_error_text()));
  if (Error e = apply(sctx.get())) return handshake_error(e);
  static const unsigned char kAlpn[] = "\x08http/1.1";
  SSL_CTX_set_alpn_protos(sctx.get(), kAlpn, sizeof kAlpn - 1);
  SslPtr ssl(SSL_new(sctx.get()));
  if (!is_ip_literal(serverName)) SSL_set_tlsext_host_name(ssl.get(), serverName.c_str());
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  if (is_ip_literal(serverName)) X509_VERIFY_PARAM_set1_ip_asc(param, serverName.c_str());
  else X509_VERIFY_PARAM_set1_host(param, serverName.c_str(), 0);
  ::fcntl(tcp->get(), F_SETFL, ::fcntl(tcp->get(), F_GETFL) | O_NONBLOCK);
  SSL_set_fd(ssl.get(), tcp->get());
  for (;;) {
    ERR_clear_error();
    int rc = SSL_connect(ssl.get());
    if (rc == 1) break;
    int err = SSL_get_error(ssl.get(), rc);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      if (Error e = wait_fd(ctx, tcp->get(), err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) return handshake_error(e);
      continue;
    }
    long verify = SSL_get_verify_result(ssl.get());
    if (verify != X509_V_OK)
      return handshake_error(base::errorf("certificate verify failed: %s", {X509_verify_cert_error_string(verify)}));
    if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
      return handshake_error(errno ? base::sys_error(errno) : base::new_error("connection closed during handshake"));
    return handshake_error(base::new_error(openssl_error_text()));
  }
  ::fcntl(tcp->get(), F_SETFL, ::fcntl(tcp->get(), F_GETFL) & ~O_NONBLOCK);
  if (Error e = check(ssl.get())) return e;
  return TlsConn{std::move(*tcp), std::move(ssl)};
}

base::Result<std::shared_ptr<const HttpsEndpoint>> newHTTPSEndpoint(const std::string& url, const std::string& cert,
                                                                     const std::string& key, const std::string& ca,
                                                                     const std::string& server_name) {
  auto parsed = parse_url(url);
  if (!parsed) return errorf("API URL: %w", {parsed.error()});
  const ParsedURL& u = *parsed;
  if (u.scheme != "https") return errorf("API URL %q must use https", {url});
  if (u.user || u.query || u.fragment || u.opaque || !(u.path.empty() || u.path == "/"))
    return errorf("API URL %q must be https://host:port with no path, query, fragment or user", {url});
  if (u.host.empty() || u.port.empty())
    return errorf("API URL %q must name a host and port, for example https://192.0.2.10:9443", {url});
  if (cert.empty() || key.empty() || ca.empty())
    return base::new_error("HTTPS needs a client certificate, its private key and the CA file that signs the server certificate");

  auto ep = std::make_shared<HttpsEndpoint>();
  {
    auto cert_pem = read_file(cert);
    if (!cert_pem) return errorf("load client certificate: %w", {cert_pem.error()});
    auto key_pem = read_file(key);
    if (!key_pem) return errorf("load client certificate: %w", {key_pem.error()});
    ep->client_chain = pem_certificates(*cert_pem);
    if (ep->client_chain.empty())
      return errorf("load client certificate: %w", {base::new_error("no PEM certificate in " + cert)});
    BIO* bio = BIO_new_mem_buf(key_pem->data(), static_cast<int>(key_pem->size()));
    ep->client_key.reset(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    ERR_clear_error();
    if (!ep->client_key) return errorf("load client certificate: %w", {base::new_error("no PEM private key in " + key)});
    if (X509_check_private_key(ep->client_chain.front().get(), ep->client_key.get()) != 1) {
      ERR_clear_error();
      return errorf("load client certificate: %w", {base::new_error("private key does not match public key")});
    }
  }
  auto ca_pem = read_file(ca);
  if (!ca_pem) return errorf("read CA file: %w", {ca_pem.error()});
  ep->roots = pem_certificates(*ca_pem);
  if (ep->roots.empty()) return errorf("CA file %s holds no PEM certificate", {ca});

  ep->url_host = u.host;
  ep->port = u.port;
  ep->address = join_host_port(u.host, u.port);
  ep->serverName = server_name.empty() ? u.host : server_name;
  ep->host = join_host_port(ep->serverName, u.port);
  return std::shared_ptr<const HttpsEndpoint>(std::move(ep));
}

}  // namespace nv::client
