// An engine on a router, reached over TLS 1.3 with a client certificate: the server
// is trusted only when a certificate of the given CA file signs its certificate for
// the expected name. The files are read once, when the endpoint is built.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "client/unique_fd.h"

namespace nv::client {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

// A TLS connection that passed the handshake and its checks.
struct TlsConn {
  UniqueFd fd;
  SslPtr ssl;
};

class HttpsEndpoint {
 public:
  std::string address;     // host:port to connect to, IPv6 hosts in brackets
  std::string host;        // the Host header: server name and the URL's port
  std::string serverName;  // name sent and verified
  std::string url_host;    // the URL's host, without brackets
  std::string port;

  // The TLS settings of every connection: TLS 1.3 only, no session tickets, the
  // client certificate, and a fresh trust store holding only the CA file's
  // certificates.
  base::Error apply(SSL_CTX* ctx) const;
  // The checks after a handshake: TLS 1.3, no resumption, HTTP/1.1 if anything.
  base::Error check(SSL* ssl) const;

  // The TCP connection to address, bounded by the context.
  base::Result<UniqueFd> connect_tcp(const base::Context& ctx) const;
  // connect_tcp, then the handshake and its checks.
  base::Result<TlsConn> dial(const base::Context& ctx) const;

  std::vector<X509Ptr> client_chain;  // the leaf first
  PKeyPtr client_key;
  std::vector<X509Ptr> roots;
};

base::Result<std::shared_ptr<const HttpsEndpoint>> newHTTPSEndpoint(const std::string& url, const std::string& cert,
                                                                     const std::string& key, const std::string& ca,
                                                                     const std::string& server_name);

}  // namespace nv::client
