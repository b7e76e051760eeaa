#include "api/socket/http_head.h"

#include <cstring>
#include <strings.h>

#include "api/socket/nv_app_api.h"
#include "api/socket/report.h"
#include "base/http_bytes.h"

namespace nv_app_api {

HeadEnd find_head_end(const char *bytes, std::size_t n, std::size_t *end) {
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] != '\n') continue;
        if (i == 0 || bytes[i - 1] != '\r') return HeadEnd::bare_lf;
        if (i >= 3 && bytes[i - 2] == '\n' && bytes[i - 3] == '\r') {
            *end = i + 1;
            return HeadEnd::found;
        }
    }
    return HeadEnd::incomplete;
}

namespace {

// Tabs, visible ASCII, space and every byte from 0x80 up.
bool text_byte(unsigned char c) { return !http_control_byte(c); }

bool is_digits(const char *s) {
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

}  // namespace

int32_t parse_head(char *head, std::size_t len, ParsedHead *out, char *err, std::size_t err_size) {
    *out = ParsedHead{};
    for (std::size_t i = 0; i < len; ++i) {
        const char c = head[i];
        if (c == '\0' || (c == '\r' && (i + 1 >= len || head[i + 1] != '\n')) ||
            (c == '\n' && (i == 0 || head[i - 1] != '\r')))
            return report(NV_APP_API_MALFORMED, err, err_size, "response head has a bare CR, LF or NUL");
    }
    // The status line: "HTTP/1.1 " and three digits, then a space or the line's end.
    if (len < 14 || std::memcmp(head, "HTTP/1.1 ", 9) != 0)
        return report(NV_APP_API_MALFORMED, err, err_size, "response is not HTTP/1.1");
    const char d0 = head[9], d1 = head[10], d2 = head[11], after = head[12];
    if (d0 < '1' || d0 > '5' || d1 < '0' || d1 > '9' || d2 < '0' || d2 > '9' || (after != ' ' && after != '\r'))
        return report(NV_APP_API_MALFORMED, err, err_size, "response has an invalid status code");
    out->status = (d0 - '0') * 100 + (d1 - '0') * 10 + (d2 - '0');
    if (out->status < 200)
        return report(NV_APP_API_MALFORMED, err, err_size, "unexpected interim response %d", out->status);
    char *line_end = std::strstr(head, "\r\n");
    for (char *p = head + 12; p < line_end; ++p)
        if (!text_byte(static_cast<unsigned char>(*p)))
            return report(NV_APP_API_MALFORMED, err, err_size, "invalid reason phrase");

    const char *content_length = nullptr;
    const char *transfer_encoding = nullptr;
    char *line = line_end + 2;
    char *const blank = head + len - 2;
    while (line < blank) {
        char *end = std::strstr(line, "\r\n");
        *end = '\0';
        if (*line == ' ' || *line == '\t') return report(NV_APP_API_MALFORMED, err, err_size, "folded response header");
        char *colon = std::strchr(line, ':');
        if (!colon || colon == line) return report(NV_APP_API_MALFORMED, err, err_size, "invalid response header line");
        for (char *p = line; p < colon; ++p) {
            if (!http_token_char(static_cast<unsigned char>(*p)))
                return report(NV_APP_API_MALFORMED, err, err_size, "invalid response header name");
            if (*p >= 'A' && *p <= 'Z') *p = char(*p - 'A' + 'a');
        }
        *colon = '\0';
        char *value = colon + 1;
        while (*value == ' ' || *value == '\t') ++value;
        char *value_end = end;
        while (value_end > value && (value_end[-1] == ' ' || value_end[-1] == '\t')) --value_end;
        *value_end = '\0';
        for (char *p = value; p < value_end; ++p)
            if (!text_byte(static_cast<unsigned char>(*p)))
                return report(NV_APP_API_MALFORMED, err, err_size, "invalid response header value");
        if (out->count == kFieldMax)
            return report(NV_APP_API_TOO_LARGE, err, err_size, "response has more than %d header fields",
                          int(kFieldMax));
        out->names[out->count] = line;
        out->values[out->count] = value;
        ++out->count;
        if (std::strcmp(line, "content-length") == 0) {
            const std::size_t n = std::strlen(value);
            if (content_length || n == 0 || n > 19 || !is_digits(value))
                return report(NV_APP_API_MALFORMED, err, err_size, "invalid or repeated Content-Length");
            content_length = value;
        } else if (std::strcmp(line, "transfer-encoding") == 0) {
            if (transfer_encoding || strcasecmp(value, "chunked") != 0)
                return report(NV_APP_API_MALFORMED, err, err_size, "unsupported Transfer-Encoding \"%s\"", value);
            transfer_encoding = value;
        } else if (std::strcmp(line, "content-encoding") == 0) {
            if (strcasecmp(value, "identity") != 0)
                return report(NV_APP_API_MALFORMED, err, err_size, "unsupported Content-Encoding \"%s\"", value);
        }
        line = end + 2;
    }

    if (content_length && transfer_encoding)
        return report(NV_APP_API_MALFORMED, err, err_size, "response has both Content-Length and Transfer-Encoding");
    if (transfer_encoding) {
        out->framing = kFramingChunked;
    } else if (content_length) {
        out->framing = kFramingLength;
        uint64_t n = 0;
        for (const char *p = content_length; *p; ++p) n = n * 10 + uint64_t(*p - '0');
        out->content_length = n;
    } else if (out->status == 204 || out->status == 304) {
        out->framing = kFramingNone;
    } else {
        return report(NV_APP_API_MALFORMED, err, err_size, "response has neither Content-Length nor chunked framing");
    }
    return NV_APP_API_OK;
}

}  // namespace nv_app_api
