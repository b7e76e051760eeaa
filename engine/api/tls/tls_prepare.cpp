#include <algorithm>
#include <array>
#include <string>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "api/tls/api_tls.h"
#include "api/tls/tls_trust_index.h"

namespace {

constexpr int kMaxChain = 15;
constexpr char kBeginCert[] = "-----BEGIN CERTIFICATE-----";
constexpr char kEndCert[] = "-----END CERTIFICATE-----";

int no_password(char *, int, int, void *) { return 0; }

const char *skip_space(const char *p)
{
    while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

bool starts(const char *p, const char *prefix) { return strncmp(p, prefix, strlen(prefix)) == 0; }

/* One PEM certificate block at the cursor (after white space); the cursor moves past its end
 * line. Null when the text there is anything else. */
X509 *next_certificate(const char **cursor)
{
    const char *p = skip_space(*cursor);
    if (!starts(p, kBeginCert)) return nullptr;
    const char *end = strstr(p, kEndCert);
    if (!end) return nullptr;
    end += sizeof kEndCert - 1;
    BIO *bio = BIO_new_mem_buf(p, int(end - p));
    X509 *x = bio ? PEM_read_bio_X509(bio, nullptr, no_password, nullptr) : nullptr;
    BIO_free(bio);
    if (x) *cursor = end;
    return x;
}

struct File {
    char *text = nullptr;
    size_t length = 0;
    bool secret = false;
    ~File() { nv_api_tls_file_free(text, length, secret); }
    bool read(const char *path, bool is_secret)
    {
        secret = is_secret;
        return nv_api_tls_read_file(path, secret, &text, &length) == 0;
    }
};

bool digest_of(X509 *x, unsigned char out[32])
{
    unsigned int n = 0;
    return X509_digest(x, EVP_sha256(), out, &n) == 1 && n == 32;
}

bool add_trusted(SSL_CTX *ctx, nv_api_tls_trust *trust, const char *path)
{
    File f;
    if (!f.read(path, false)) return false;
    const char *cursor = f.text;
    X509 *x = next_certificate(&cursor);
    if (!x) return false;
    unsigned char digest[32];
    bool ok = *skip_space(cursor) == '\0' && nv_api_tls_valid_client(x) && digest_of(x, digest) &&
              X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), x) == 1;
    for (size_t i = 0; ok && i < trust->count; ++i) ok = memcmp(trust->digests[i], digest, 32) != 0;
    if (ok) memcpy(trust->digests[trust->count++], digest, 32);
    X509_free(x);
    return ok;
}

bool self_issued(X509 *x) { return X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)) == 0; }

bool within_validity(X509 *x)
{
    return X509_cmp_current_time(X509_get0_notBefore(x)) < 0 && X509_cmp_current_time(X509_get0_notAfter(x)) > 0;
}

/* The server certificate, then at most 15 CA certificates, each the issuer of the one before. */
bool load_chain(SSL_CTX *ctx, const char *text)
{
    const char *cursor = text;
    X509 *leaf = next_certificate(&cursor);
    if (!leaf) return false;
    bool ok = nv_api_tls_valid_server(leaf) && SSL_CTX_use_certificate(ctx, leaf) == 1;
    X509 *last = leaf;
    int accepted = 0;
    while (ok && *skip_space(cursor) != '\0') {
        X509 *ca = next_certificate(&cursor);
        long pathlen = ca ? X509_get_pathlen(ca) : -1;
        EVP_PKEY *key = ca ? X509_get0_pubkey(ca) : nullptr;
        ok = ca && accepted < kMaxChain && within_validity(ca) && X509_check_ca(ca) != 0 &&
             X509_check_issued(ca, last) == X509_V_OK && (pathlen < 0 || pathlen >= accepted) && key &&
             X509_verify(last, key) == 1 && SSL_CTX_add1_chain_cert(ctx, ca) == 1;
        if (last != leaf) X509_free(last);
        last = ca;
        if (ok) ++accepted;
    }
    if (ok && self_issued(last)) {
        EVP_PKEY *key = X509_get0_pubkey(last);
        ok = key && X509_verify(last, key) == 1;
    }
    if (last && last != leaf) X509_free(last);
    X509_free(leaf);
    return ok;
}

/* One PKCS #8, RSA or EC key block without encryption, followed only by white space. */
bool load_key(SSL_CTX *ctx, const char *text, size_t length)
{
    static const char *const kTypes[] = {"PRIVATE KEY", "RSA PRIVATE KEY", "EC PRIVATE KEY"};
    if (memmem(text, length, "ENCRYPTED", 9)) return false;
    const char *p = skip_space(text);
    for (const char *type : kTypes) {
        std::string begin = std::string("-----BEGIN ") + type + "-----";
        std::string end = std::string("-----END ") + type + "-----";
        if (!starts(p, begin.c_str())) continue;
        const char *e = strstr(p, end.c_str());
        if (!e || *skip_space(e + end.size()) != '\0') return false;
        BIO *bio = BIO_new_mem_buf(p, int(e + end.size() - p));
        EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, no_password, nullptr) : nullptr;
        BIO_free(bio);
        bool ok = key && SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
        EVP_PKEY_free(key);
        return ok;
    }
    return false;
}

void apply_settings(SSL_CTX *ctx)
{
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_max_early_data(ctx, 0);
    SSL_CTX_set_recv_max_early_data(ctx, 0);
    X509_STORE *store = SSL_CTX_get_cert_store(ctx);
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
    X509_STORE_set_purpose(store, X509_PURPOSE_SSL_CLIENT);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                       reinterpret_cast<SSL_verify_cb>(nv_api_tls_verify));
}

SSL_CTX *build(const char *certificate_file, const char *private_key_file, const char *const *trusted,
               size_t count)
{
    int index = nv_api_tls_trust_index();
    if (index < 0) return nullptr;
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    auto *trust = static_cast<nv_api_tls_trust *>(OPENSSL_zalloc(sizeof(nv_api_tls_trust)));
    if (!ctx || !trust || SSL_CTX_set_ex_data(ctx, index, trust) != 1) {
        OPENSSL_free(trust);
        SSL_CTX_free(ctx);
        return nullptr;
    }
    bool ok = true;
    for (size_t i = 0; ok && i < count; ++i) ok = trusted[i] && add_trusted(ctx, trust, trusted[i]);
    File cert, key;
    ok = ok && certificate_file && private_key_file && cert.read(certificate_file, false) &&
         key.read(private_key_file, true) && load_chain(ctx, cert.text) && load_key(ctx, key.text, key.length);
    if (!ok) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    apply_settings(ctx);
    return ctx;
}

} // namespace

int nv_api_tls_prepare(const char *certificate_file, const char *private_key_file,
                       const char *const *trusted_files, size_t count, SSL_CTX **out)
{
    if (out) *out = nullptr;
    SSL_CTX *ctx = nullptr;
    if (out && trusted_files && count >= 1 && count <= NV_API_TLS_TRUST_MAX)
        ctx = build(certificate_file, private_key_file, trusted_files, count);
    ERR_clear_error();
    if (!ctx) {
        errno = EINVAL;
        return -1;
    }
    *out = ctx;
    return 0;
}

int nv_api_tls_fingerprint(SSL_CTX *ctx, unsigned char out[32])
{
    const nv_api_tls_trust *trust = nv_api_tls_trust_of(ctx);
    X509 *own = ctx ? SSL_CTX_get0_certificate(ctx) : nullptr;
    STACK_OF(X509) *chain = nullptr;
    if (!trust || !own || SSL_CTX_get0_chain_certs(ctx, &chain) != 1) return -1;
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    unsigned char digest[32];
    bool ok = md && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1 && digest_of(own, digest) &&
              EVP_DigestUpdate(md, digest, 32) == 1;
    uint64_t chain_count = chain ? uint64_t(sk_X509_num(chain)) : 0;
    for (uint64_t i = 0; ok && i < chain_count; ++i)
        ok = digest_of(sk_X509_value(chain, int(i)), digest) && EVP_DigestUpdate(md, digest, 32) == 1;
    unsigned char counts[16];
    for (int i = 0; i < 8; ++i) {
        counts[i] = uint8_t(chain_count >> (8 * i));
        counts[8 + i] = uint8_t(uint64_t(trust->count) >> (8 * i));
    }
    ok = ok && EVP_DigestUpdate(md, counts, sizeof counts) == 1;
    std::vector<std::array<unsigned char, 32>> pins(trust->count);
    for (size_t i = 0; i < trust->count; ++i) memcpy(pins[i].data(), trust->digests[i], 32);
    std::sort(pins.begin(), pins.end());
    for (const auto &pin : pins) ok = ok && EVP_DigestUpdate(md, pin.data(), 32) == 1;
    unsigned int n = 0;
    ok = ok && EVP_DigestFinal_ex(md, out, &n) == 1 && n == 32;
    EVP_MD_CTX_free(md);
    ERR_clear_error();
    return ok ? 0 : -1;
}
