/* The HTTPS listener's TLS context: pinned client certificates over TLS 1.3 only. */
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "api/api_c.h"

NV_API_C_BEGIN

typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_st X509;

#define NV_API_TLS_TRUST_MAX 32
#define NV_API_TLS_FILE_MAX 262144

/* The SHA-256 digests of the pinned client certificates; attached to the context. */
typedef struct nv_api_tls_trust {
    size_t count;
    unsigned char digests[NV_API_TLS_TRUST_MAX][32];
} nv_api_tls_trust;

/* 0 and the context, or -1 with errno EINVAL (count must be 1 to 32). */
int nv_api_tls_prepare(const char *certificate_file, const char *private_key_file,
                       const char *const *trusted_files, size_t count, SSL_CTX **out);
/* What identifies the context's credentials: equal fingerprints mean byte-identical
 * certificates, chain and pins. 0 or -1. */
int nv_api_tls_fingerprint(SSL_CTX *context, unsigned char out[32]);

/* Certificate checks shared by preparation and authorisation. */
bool nv_api_tls_valid_server(X509 *certificate);
bool nv_api_tls_valid_client(X509 *certificate);
const nv_api_tls_trust *nv_api_tls_trust_of(const SSL_CTX *context);
bool nv_api_tls_allowed(const nv_api_tls_trust *trust, X509 *certificate);
/* The handshake's verify callback. */
int nv_api_tls_verify(int preverified, void *store_context);

/*
 * Reads a configured file from a trusted location into a NUL-terminated buffer (free with
 * nv_api_tls_file_free). secret: a private key (mode 0600 or 0400, no ACL read grant, wiped when
 * freed). 0, or -1 with errno.
 */
int nv_api_tls_read_file(const char *path, bool secret, char **text, size_t *length);
void nv_api_tls_file_free(char *text, size_t length, bool secret);

NV_API_C_END
