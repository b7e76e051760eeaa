#include <cerrno>
#include <cstring>
#include <mutex>

#include <unistd.h>

#include "api/api_envelope.h"

namespace {
std::mutex instance_mutex;
char instance_token[NV_API_TOKEN_SIZE];
} // namespace

int nv_api_random_token(char *out)
{
    unsigned char bytes[16];
    if (getentropy(bytes, sizeof bytes) != 0) return EIO;
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    out[32] = '\0';
    return 0;
}

bool nv_api_token_valid(const char *text)
{
    if (!text) return false;
    for (int i = 0; i < 32; ++i) {
        char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return text[32] == '\0';
}

bool nv_api_request_id_valid(const char *text)
{
    if (!text) return false;
    size_t n = 0;
    for (; text[n]; ++n)
        if (n >= NV_API_REQUEST_ID_MAX || static_cast<unsigned char>(text[n]) < 0x20 ||
            static_cast<unsigned char>(text[n]) > 0x7E)
            return false;
    return n >= 1;
}

const char *nv_api_engine_instance(void)
{
    std::lock_guard<std::mutex> lock(instance_mutex);
    if (instance_token[0] == '\0') {
        char fresh[NV_API_TOKEN_SIZE];
        if (nv_api_random_token(fresh) != 0) return nullptr;
        memcpy(instance_token, fresh, sizeof fresh);
    }
    return instance_token;
}
