#include <mutex>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "api/api_transport.h"
#include "api/tls/api_tls.h"
#include "api/tls/tls_trust_index.h"

namespace {

bool within_validity(X509 *x)
{
    return X509_cmp_current_time(X509_get0_notBefore(x)) < 0 && X509_cmp_current_time(X509_get0_notAfter(x)) > 0;
}

bool valid_as(X509 *x, int purpose)
{
    if (!x || !within_validity(x) || X509_check_purpose(x, purpose, 0) != 1) return false;
    uint32_t flags = X509_get_extension_flags(x);
    if (flags & (EXFLAG_INVALID | EXFLAG_CRITICAL)) return false;
    if (purpose == X509_PURPOSE_SSL_CLIENT && X509_check_ca(x) != 0) return false;
    return !(flags & EXFLAG_KUSAGE) || (X509_get_key_usage(x) & KU_DIGITAL_SIGNATURE);
}

void free_trust(void *, void *ptr, CRYPTO_EX_DATA *, int, long, void *) { OPENSSL_free(ptr); }

} // namespace

int nv_api_tls_trust_index(void)
{
    static std::once_flag once;
    static int index = -1;
    std::call_once(once, [] { index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_trust); });
    return index;
}

bool nv_api_tls_valid_server(X509 *x) { return valid_as(x, X509_PURPOSE_SSL_SERVER); }
bool nv_api_tls_valid_client(X509 *x) { return valid_as(x, X509_PURPOSE_SSL_CLIENT); }

const nv_api_tls_trust *nv_api_tls_trust_of(const SSL_CTX *context)
{
    int index = nv_api_tls_trust_index();
    if (!context || index < 0) return nullptr;
    return static_cast<const nv_api_tls_trust *>(SSL_CTX_get_ex_data(context, index));
}

bool nv_api_tls_allowed(const nv_api_tls_trust *trust, X509 *x)
{
    if (!trust || !nv_api_tls_valid_client(x)) return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (X509_digest(x, EVP_sha256(), digest, &n) != 1 || n != 32) return false;
    bool found = false;
    for (size_t i = 0; i < trust->count; ++i) found |= CRYPTO_memcmp(trust->digests[i], digest, 32) == 0;
    return found;
}

int nv_api_tls_verify(int preverified, void *store_context)
{
    auto *store = static_cast<X509_STORE_CTX *>(store_context);
    if (!preverified) return 0;
    if (X509_STORE_CTX_get_error_depth(store) > 0) return 1;
    auto *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const nv_api_tls_trust *trust = ssl ? nv_api_tls_trust_of(SSL_get_SSL_CTX(ssl)) : nullptr;
    if (nv_api_tls_allowed(trust, X509_STORE_CTX_get_current_cert(store))) return 1;
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
}

bool nv_api_tls_authorized(void *session)
{
    auto *ssl = static_cast<SSL *>(session);
    if (!ssl || !SSL_is_server(ssl)) return false;
    if (!nv_api_tls_valid_server(SSL_get_certificate(ssl))) return false;
    if (!SSL_is_init_finished(ssl) || SSL_version(ssl) != TLS1_3_VERSION || SSL_session_reused(ssl)) return false;
    if (SSL_get_verify_result(ssl) != X509_V_OK) return false;
    return nv_api_tls_allowed(nv_api_tls_trust_of(SSL_get_SSL_CTX(ssl)), SSL_get0_peer_certificate(ssl));
}
