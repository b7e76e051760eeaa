#include "api/situations/situations_internal.h"

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool half(const char *text, uint64_t *out)
{
    uint64_t v = 0;
    for (int i = 0; i < 16; ++i) {
        int d = hex_value(text[i]);
        if (d < 0) return false;
        v = (v << 4) | uint64_t(d);
    }
    *out = v;
    return v != 0;
}

void put_half(uint64_t v, char *out)
{
    static const char digits[] = "0123456789abcdef";
    for (int i = 15; i >= 0; --i, v >>= 4) out[i] = digits[v & 15];
}

} // namespace

bool nv_api_situation_id_parse(const char *text, size_t length, uint64_t *epoch, uint64_t *sequence)
{
    return text && length == NV_API_SITUATION_ID_CHARS && half(text, epoch) && half(text + 16, sequence);
}

void nv_api_situation_id_format(uint64_t epoch, uint64_t sequence, char out[NV_API_SITUATION_ID_CHARS + 1])
{
    put_half(epoch, out);
    put_half(sequence, out + 16);
    out[NV_API_SITUATION_ID_CHARS] = '\0';
}

void nv_api_situation_epoch_format(uint64_t epoch, char out[17])
{
    put_half(epoch, out);
    out[16] = '\0';
}
