/* Catalogue cursors: the position after a page, bound to this engine process by an HMAC under a
 * key drawn at start, written in unpadded base64url. */
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "api/catalogue/catalogue_internal.h"

namespace {

constexpr size_t kBytes = 86, kSigned = 54, kMacAt = 54, kMacBytes = 32, kInstanceBytes = 16;
constexpr uint8_t kVersion = 1;
/* Keeps these MACs apart from any other use of the key. */
constexpr char kLabel[] = "norvane catalogue cursor 1";
static_assert(sizeof kLabel - 1 == 26, "the label is 26 bytes");

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

uint8_t g_key[32];
bool g_key_ready;

int digit(char c)
{
    const char *at = c ? strchr(kAlphabet, c) : nullptr;
    return at ? int(at - kAlphabet) : -1;
}

bool instance_bytes(const char *instance, uint8_t out[kInstanceBytes])
{
    if (!instance || strlen(instance) != 2 * kInstanceBytes) return false;
    for (size_t i = 0; i < kInstanceBytes; ++i) {
        int hi = -1, lo = -1;
        for (int half = 0; half < 2; ++half) {
            char c = instance[2 * i + half];
            int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            (half ? lo : hi) = v;
        }
        if (hi < 0 || lo < 0) return false;
        out[i] = uint8_t(hi << 4 | lo);
    }
    return true;
}

bool mac(const uint8_t signed_part[kSigned], uint8_t out[kMacBytes])
{
    if (!g_key_ready) return false;
    uint8_t message[sizeof kLabel - 1 + kSigned];
    memcpy(message, kLabel, sizeof kLabel - 1);
    memcpy(message + sizeof kLabel - 1, signed_part, kSigned);
    unsigned int length = 0;
    return HMAC(EVP_sha256(), g_key, sizeof g_key, message, sizeof message, out, &length) && length == kMacBytes;
}

void encode(const uint8_t in[kBytes], char out[NV_API_CURSOR_TEXT + 1])
{
    size_t o = 0;
    uint32_t bits = 0;
    int held = 0;
    for (size_t i = 0; i < kBytes; ++i) {
        bits = bits << 8 | in[i];
        held += 8;
        while (held >= 6) {
            held -= 6;
            out[o++] = kAlphabet[(bits >> held) & 63];
        }
    }
    if (held) out[o++] = kAlphabet[(bits << (6 - held)) & 63];
    out[o] = '\0';
}

bool decode(const char *text, uint8_t out[kBytes])
{
    if (!text || strlen(text) != NV_API_CURSOR_TEXT) return false;
    size_t o = 0;
    uint32_t bits = 0;
    int held = 0;
    for (size_t i = 0; i < NV_API_CURSOR_TEXT; ++i) {
        int v = digit(text[i]);
        if (v < 0) return false;
        bits = bits << 6 | uint32_t(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out[o++] = uint8_t(bits >> held);
        }
    }
    return o == kBytes && (bits & ((1u << held) - 1)) == 0;
}

} // namespace

int nv_api_cursor_key_init(void)
{
    if (g_key_ready) return 0;
    if (getentropy(g_key, sizeof g_key) != 0) return EIO;
    g_key_ready = true;
    return 0;
}

int nv_api_cursor_check(const char *text, const char *engine_instance, nv_api_catalogue_position *out)
{
    uint8_t raw[kBytes], expected[kMacBytes], instance[kInstanceBytes];
    if (!decode(text, raw)) return NV_API_CURSOR_NOT_A_CURSOR;
    if (!instance_bytes(engine_instance, instance) || !mac(raw, expected)) return NV_API_CURSOR_UNVERIFIABLE;
    if (CRYPTO_memcmp(expected, raw + kMacAt, kMacBytes) != 0) return NV_API_CURSOR_ALTERED;
    if (raw[0] != kVersion) return NV_API_CURSOR_VERSION;
    if (memcmp(raw + 1, instance, kInstanceBytes) != 0) return NV_API_CURSOR_OTHER_INSTANCE;
    if (raw[53] > 1) return NV_API_CURSOR_POSITION;
    memcpy(out->identity, raw + 17, NV_API_CATALOGUE_IDENTITY_BYTES);
    out->id = uint32_t(raw[49]) | uint32_t(raw[50]) << 8 | uint32_t(raw[51]) << 16 | uint32_t(raw[52]) << 24;
    out->origin = raw[53];
    return NV_API_CURSOR_OK;
}

bool nv_api_cursor_issue(const nv_api_catalogue_position *position, const char *engine_instance,
                         char out[NV_API_CURSOR_TEXT + 1])
{
    uint8_t raw[kBytes];
    raw[0] = kVersion;
    if (!instance_bytes(engine_instance, raw + 1)) return false;
    memcpy(raw + 17, position->identity, NV_API_CATALOGUE_IDENTITY_BYTES);
    for (int i = 0; i < 4; ++i) raw[49 + i] = uint8_t(position->id >> (8 * i));
    raw[53] = position->origin;
    if (!mac(raw, raw + kMacAt)) return false;
    encode(raw, out);
    return true;
}
