/* JSON strings and numbers into fixed buffers. */
#include <cerrno>
#include <charconv>
#include <cmath>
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

/* %.<digits>g into out, terminated, in at most 31 characters. to_chars formats as printf does in
 * the C locale whatever the process locale is, so no decimal comma can reach the JSON. */
bool format(char *out, int digits, double value, size_t *length)
{
    auto [end, ec] = std::to_chars(out, out + NV_API_LIVE_NUMBER_BYTES - 1, value, std::chars_format::general, digits);
    if (ec != std::errc()) return false;
    *end = '\0';
    *length = size_t(end - out);
    return true;
}

bool reads_back(const char *text, size_t length, double value)
{
    double back = 0;
    auto [end, ec] = std::from_chars(text, text + length, back);
    return ec == std::errc() && end == text + length && back == value;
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
    size_t length = 0;
    if (format(text, 15, value, &length) && reads_back(text, length, value)) return true;
    return format(text, 17, value, &length);
}
