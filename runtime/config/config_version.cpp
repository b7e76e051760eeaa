#include <cstring>

#include <openssl/evp.h>

#include "nv/nv_config.h"
#include "base/hex.h"

int nv_config_version_of(const void *bytes, size_t length, char version[NV_CONFIG_VERSION_LEN]) {
    if (version == nullptr) return -1;
    version[0] = '\0';
    if (bytes == nullptr && length > 0) return -1;
    static const unsigned char empty = 0;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    if (EVP_Digest(bytes != nullptr ? bytes : &empty, length, digest, &digest_len, EVP_sha256(), nullptr) != 1 ||
        digest_len != 32)
        return -1;
    for (unsigned i = 0; i < digest_len; i++) put_hex_byte(version + 2 * i, digest[i]);
    version[2 * digest_len] = '\0';
    return 0;
}
