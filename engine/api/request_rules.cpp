#include <arpa/inet.h>
#include <cstring>
#include <strings.h>

#include "api/api_json.h"
#include "api/router_internal.h"

namespace {

const char kMalformedQuery[] = "malformed, duplicate or excess query parameter";

bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int hex(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Percent-decodes [p, end) into out; false for a byte that is neither unreserved nor an escape. */
bool decode_component(const char *p, const char *end, char *out, size_t *n)
{
    size_t k = 0;
    while (p < end) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (unreserved(c)) {
            out[k++] = char(c);
            ++p;
        } else if (c == '%' && end - p >= 3 && hex(p[1]) >= 0 && hex(p[2]) >= 0) {
            out[k++] = char(hex(p[1]) * 16 + hex(p[2]));
            p += 3;
        } else {
            return false;
        }
    }
    *n = k;
    return true;
}

nv_api_refusal refuse(const char *code, const char *message) { return nv_api_refusal{code, message}; }

nv_api_refusal parse_query(const char *q, const char *end, nv_api_resolved *out, char *&store)
{
    const nv_api_stored_route *route = out->route;
    if (q == end) return {};
    const char *items[NV_API_MAX_QUERY + 1];
    const char *ends[NV_API_MAX_QUERY + 1];
    int count = 0;
    for (const char *p = q;;) {
        const char *amp = static_cast<const char *>(memchr(p, '&', size_t(end - p)));
        const char *stop = amp ? amp : end;
        const char *eq = static_cast<const char *>(memchr(p, '=', size_t(stop - p)));
        if (!eq || eq == p || count == NV_API_MAX_QUERY) return refuse("invalid_request", kMalformedQuery);
        items[count] = p;
        ends[count++] = stop;
        if (!amp) break;
        p = amp + 1;
    }
    for (int i = 0; i < count; ++i) {
        const char *eq = static_cast<const char *>(memchr(items[i], '=', size_t(ends[i] - items[i])));
        char name[NV_API_TARGET_MAX];
        size_t nn, vn;
        if (!decode_component(items[i], eq, name, &nn)) return refuse("invalid_request", kMalformedQuery);
        char *value = store;
        if (!decode_component(eq + 1, ends[i], value, &vn)) return refuse("invalid_request", kMalformedQuery);
        for (size_t k = 0; k < nn; ++k)
            if (static_cast<unsigned char>(name[k]) < 0x20 || static_cast<unsigned char>(name[k]) > 0x7E)
                return refuse("invalid_request", kMalformedQuery);
        for (size_t k = 0; k < vn; ++k)
            if (static_cast<unsigned char>(value[k]) < 0x20 || value[k] == 0x7F)
                return refuse("invalid_request", kMalformedQuery);
        if (vn > 0) {
            const auto *u = reinterpret_cast<const unsigned char *>(value);
            if (!nv_api_utf8_valid(u, vn)) return refuse("invalid_request", kMalformedQuery);
            for (size_t k = 0; k + 1 < vn; ++k)
                if (u[k] == 0xC2 && u[k + 1] >= 0x80 && u[k + 1] <= 0x9F)
                    return refuse("invalid_request", kMalformedQuery);
        }
        int known = -1;
        for (int r = 0; r < route->query_count; ++r)
            if (strlen(route->query[r]) == nn && memcmp(route->query[r], name, nn) == 0) known = r;
        if (known < 0) return refuse("invalid_request", "unknown query parameter");
        for (int j = 0; j < out->query_count; ++j)
            if (strcmp(out->query_names[j], route->query[known]) == 0)
                return refuse("invalid_request", kMalformedQuery);
        memcpy(out->query_names[out->query_count], name, nn);
        out->query_names[out->query_count][nn] = '\0';
        value[vn] = '\0';
        out->query_values[out->query_count++] = value;
        store += vn + 1;
    }
    return {};
}

bool lower_host(const char *p, size_t n, char *out)
{
    if (n < 1 || n > 253) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = p[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
        out[i] = c;
    }
    out[n] = '\0';
    return true;
}

void skip_blank(const char *&p, const char *end)
{
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
}

bool take_ci(const char *&p, const char *end, const char *word)
{
    size_t n = strlen(word);
    if (size_t(end - p) < n || strncasecmp(p, word, n) != 0) return false;
    p += n;
    return true;
}

} // namespace

nv_api_refusal nv_api_resolve_target(const nv_api_registry *reg, uint32_t method, const char *target,
                                     size_t length, nv_api_resolved *out)
{
    out->route = nullptr;
    out->allowed = 0;
    out->param_count = 0;
    out->query_count = 0;
    const char *end = target + length;
    if (length > NV_API_TARGET_MAX)
        return refuse("invalid_request", "the request target exceeds 2048 bytes");
    if (length == 0 || target[0] != '/' || memchr(target, '#', length))
        return refuse("invalid_request", "the request target must be an absolute path");
    const char *qmark = static_cast<const char *>(memchr(target, '?', length));
    const char *path_end = qmark ? qmark : end;
    for (const char *p = target; p < path_end; ++p)
        if (*p != '/' && !unreserved(static_cast<unsigned char>(*p)))
            return refuse("invalid_request", "the request path has an unsupported character");

    const char *seg[NV_API_TARGET_MAX];
    size_t seg_len[NV_API_TARGET_MAX];
    int count = 0;
    for (const char *p = target + 1;;) {
        const char *slash = static_cast<const char *>(memchr(p, '/', size_t(path_end - p)));
        const char *stop = slash ? slash : path_end;
        size_t n = size_t(stop - p);
        if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.'))
            return refuse("invalid_request", "dot segments are not allowed in the request path");
        seg[count] = p;
        seg_len[count++] = n;
        if (!slash) break;
        p = slash + 1;
    }

    if (count <= NV_API_MAX_SEGMENTS) {
        for (int i = 0; i < reg->count; ++i) {
            const nv_api_stored_route &r = reg->routes[i];
            if (r.segment_count != count) continue;
            bool match = true;
            for (int s = 0; s < count && match; ++s) {
                const nv_api_segment &ps = r.segments[s];
                match = ps.parameter ? seg_len[s] > 0
                                     : strlen(ps.text) == seg_len[s] && memcmp(ps.text, seg[s], seg_len[s]) == 0;
            }
            if (!match) continue;
            out->allowed |= r.method;
            if (r.method == method) out->route = &r;
        }
    }
    if (!out->route) {
        if (out->allowed) return refuse("method_not_allowed", "the method is not allowed on this path");
        if (seg_len[0] != 2 || memcmp(seg[0], "v1", 2) != 0)
            return refuse("unsupported_api_version", "this API serves version 1 under /v1");
        return refuse("not_found", "no route matches this path");
    }
    char *store = out->storage;
    for (int s = 0; s < count; ++s) {
        if (!out->route->segments[s].parameter) continue;
        out->param_names[out->param_count] = out->route->segments[s].text;
        memcpy(store, seg[s], seg_len[s]);
        store[seg_len[s]] = '\0';
        out->param_values[out->param_count++] = store;
        store += seg_len[s] + 1;
    }
    out->allowed = 0;
    return parse_query(qmark ? qmark + 1 : end, end, out, store);
}

bool nv_api_parse_authority(const char *text, size_t length, nv_api_authority *out)
{
    *out = nv_api_authority{};
    out->port = 443;
    const char *p = text, *end = text + length;
    if (length == 0) return false;
    if (*p == '[') {
        const char *close = static_cast<const char *>(memchr(p, ']', length));
        if (!close) return false;
        size_t n = size_t(close - p - 1);
        if (n < 1 || n > 45 || memchr(p + 1, '%', n)) return false;
        char buf[46];
        memcpy(buf, p + 1, n);
        buf[n] = '\0';
        unsigned char a[16];
        if (inet_pton(AF_INET6, buf, a) != 1) return false;
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (memcmp(a, mapped, 12) == 0) {
            out->family = AF_INET;
            memcpy(out->address, a + 12, 4);
        } else {
            out->family = AF_INET6;
            memcpy(out->address, a, 16);
        }
        p = close + 1;
    } else {
        const char *colon = static_cast<const char *>(memchr(p, ':', length));
        const char *stop = colon ? colon : end;
        size_t n = size_t(stop - p);
        if (!lower_host(p, n, out->name)) return false;
        unsigned char a[4];
        if (n <= 45 && inet_pton(AF_INET, out->name, a) == 1) {
            out->family = AF_INET;
            memcpy(out->address, a, 4);
            out->name[0] = '\0';
        } else {
            out->has_name = true;
        }
        p = stop;
    }
    if (p == end) return true;
    if (*p != ':') return false;
    ++p;
    size_t digits = size_t(end - p);
    if (digits < 1 || digits > 5) return false;
    uint32_t port = 0;
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9') return false;
        port = port * 10 + uint32_t(*p - '0');
    }
    if (port < 1 || port > 65535) return false;
    out->port = port;
    return true;
}

bool nv_api_media_type_is(const char *value, size_t length, const char *expected, bool charset_ok)
{
    const char *p = value, *end = value + length;
    skip_blank(p, end);
    if (!take_ci(p, end, expected)) return false;
    skip_blank(p, end);
    if (p == end) return true;
    if (!charset_ok || *p != ';') return false;
    ++p;
    skip_blank(p, end);
    if (!take_ci(p, end, "charset=")) return false;
    if (!take_ci(p, end, "utf-8") && !take_ci(p, end, "\"utf-8\"")) return false;
    skip_blank(p, end);
    return p == end;
}
