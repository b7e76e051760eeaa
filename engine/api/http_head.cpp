#include <cstring>

#include "api/http_head.h"
#include "base/http_bytes.h"

namespace {

/* End of the line starting at p (the position of its LF), or nullptr when none before end. */
const char *line_end(const char *p, const char *end)
{
    return static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
}

/* Length of the line's content without its CR. A CR anywhere else is refused. */
bool content(const char *p, const char *lf, size_t *len)
{
    const char *stop = (lf > p && lf[-1] == '\r') ? lf - 1 : lf;
    if (memchr(p, '\r', size_t(stop - p))) return false;
    *len = size_t(stop - p);
    return true;
}

bool request_line(const char *p, size_t n, nv_http_head *h)
{
    const char *end = p + n;
    const char *sp1 = static_cast<const char *>(memchr(p, ' ', n));
    if (!sp1 || sp1 == p) return false;
    for (const char *q = p; q < sp1; ++q)
        if (!http_token_char(static_cast<unsigned char>(*q))) return false;
    const char *t = sp1 + 1;
    const char *sp2 = static_cast<const char *>(memchr(t, ' ', size_t(end - t)));
    if (!sp2 || sp2 == t) return false;
    for (const char *q = t; q < sp2; ++q)
        if (static_cast<unsigned char>(*q) <= 0x20 || *q == 0x7F) return false;
    const char *v = sp2 + 1;
    if (end - v != 8 || memcmp(v, "HTTP/", 5) != 0 || v[6] != '.' || v[5] < '0' || v[5] > '9' ||
        v[7] < '0' || v[7] > '9')
        return false;
    h->method = p;
    h->method_len = size_t(sp1 - p);
    h->target = t;
    h->target_len = size_t(sp2 - t);
    h->major = v[5] - '0';
    h->minor = v[7] - '0';
    return true;
}

bool field_line(const char *p, size_t n, nv_http_head *h)
{
    if (p[0] == ' ' || p[0] == '\t') return false; /* obsolete line folding */
    const char *colon = static_cast<const char *>(memchr(p, ':', n));
    if (!colon) return false;
    const char *v = colon + 1;
    const char *end = p + n;
    while (v < end && (*v == ' ' || *v == '\t')) ++v;
    while (end > v && (end[-1] == ' ' || end[-1] == '\t')) --end;
    if (h->field_count < NV_HTTP_MAX_FIELDS) {
        h->fields[h->field_count++] = nv_http_field{p, size_t(colon - p), v, size_t(end - v)};
    }
    ++h->field_total;
    return true;
}

} // namespace

int nv_http_parse_head(const char *bytes, size_t length, size_t max_bytes, nv_http_head *h)
{
    size_t window = length < max_bytes ? length : max_bytes;
    const char *end = bytes + window;
    const char *p = bytes;
    h->field_count = 0;
    h->field_total = 0;
    bool first = true;
    for (;;) {
        const char *lf = line_end(p, end);
        if (!lf) return length >= max_bytes ? NV_HTTP_HEAD_TOO_LARGE : NV_HTTP_HEAD_MORE;
        size_t n;
        if (!content(p, lf, &n)) return NV_HTTP_HEAD_BAD;
        if (first) {
            if (!request_line(p, n, h)) return NV_HTTP_HEAD_BAD;
            first = false;
        } else if (n == 0) {
            h->length = size_t(lf + 1 - bytes);
            return NV_HTTP_HEAD_DONE;
        } else if (!field_line(p, n, h)) {
            return NV_HTTP_HEAD_BAD;
        }
        p = lf + 1;
    }
}
