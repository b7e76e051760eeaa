/* JSON strings and numbers into fixed buffers. */
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/api_json.h"
#include "api/live/live_render.h"

namespace {

const char kHex[] = "0123456789abcdef";

/* The escape of byte c into out (at least 6 bytes); its length. */
size_t escape(unsigned char c, char *out)
{
    switch (c) {
    case '"': out[0] = '\\', out[1] = '"'; return 2;
    case '\\': out[0] = '\\', out[1] = '\\'; return 2;
    case 0x08: out[0] = '\\', out[1] = 'b'; return 2;
    case 0x09: out[0] = '\\', out[1] = 't'; return 2;
    case 0x0A: out[0] = '\\', out[1] = 'n'; return 2;
    case 0x0C: out[0] = '\\', out[1] = 'f'; return 2;
    case 0x0D: out[0] = '\\', out[1] = 'r'; return 2;
    default: break;
    }
    if (c >= 0x20) {
        out[0] = char(c);
        return 1;
    }
    memcpy(out, "\\u00", 4);
    out[4] = kHex[c >> 4];
    out[5] = kHex[c & 15];
    return 6;
}

bool writer_valid(const nv_api_live_writer *w)
{
    return w && (w->bytes || w->capacity == 0) && w->length <= w->capacity;
}

bool format(char *out, const char *spec, double value)
{
    int n = snprintf(out, NV_API_LIVE_NUMBER_BYTES, spec, value);
    return n > 0 && n < int(NV_API_LIVE_NUMBER_BYTES);
}

} // namespace

size_t nv_api_live_json_escaped_length(const void *bytes, size_t length)
{
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    size_t n = 0;
    for (size_t i = 0; p && i < length; ++i) {
        unsigned char c = p[i];
        if (c == '"' || c == '\\' || c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D)
            n += 2;
        else
            n += c < 0x20 ? 6 : 1;
    }
    return n;
}

bool nv_api_live_json_utf8(const void *bytes, size_t length)
{
    if (length == 0) return true;
    if (!bytes) return false;
    return !memchr(bytes, 0, length) && nv_api_utf8_valid(static_cast<const unsigned char *>(bytes), length);
}

int nv_api_live_json_string(nv_api_live_writer *buffer, const void *text, size_t length)
{
    if (!writer_valid(buffer) || (!text && length != 0)) return EINVAL;
    if (!nv_api_live_json_utf8(text, length)) return EILSEQ;
    size_t escaped = nv_api_live_json_escaped_length(text, length);
    if (buffer->capacity - buffer->length < escaped + 2) return ENOSPC;
    char *out = buffer->bytes + buffer->length;
    *out++ = '"';
    const unsigned char *p = static_cast<const unsigned char *>(text);
    for (size_t i = 0; i < length; ++i) out += escape(p[i], out);
    *out++ = '"';
    buffer->length += escaped + 2;
    return 0;
}

int nv_api_live_json_escape_part(nv_api_live_writer *buffer, const void *text, size_t length, size_t *consumed)
{
    if (consumed) *consumed = 0;
    if (!writer_valid(buffer) || (!text && length != 0) || !consumed) return EINVAL;
    const unsigned char *p = static_cast<const unsigned char *>(text);
    char piece[6];
    size_t i = 0;
    for (; i < length; ++i) {
        size_t n = escape(p[i], piece);
        if (buffer->capacity - buffer->length < n) break;
        memcpy(buffer->bytes + buffer->length, piece, n);
        buffer->length += n;
    }
    *consumed = i;
    return 0;
}

bool nv_api_live_json_number(char text[NV_API_LIVE_NUMBER_BYTES], double value)
{
    if (!text || !std::isfinite(value)) return false;
    if (!format(text, "%.15g", value) || strtod(text, nullptr) != value) {
        if (!format(text, "%.17g", value)) return false;
    }
    for (char *c = text; *c; ++c)
        if (*c == ',') *c = '.';
    return true;
}
