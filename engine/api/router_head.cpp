#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include "api/api_transport.h"
#include "api/router_internal.h"
#include "base/http_bytes.h"

namespace {

const char *const kSingle[] = {"Host",       "Content-Length", "Transfer-Encoding", "Content-Type",
                               "Content-Encoding", "Origin", "X-Request-ID", "Expect",
                               "Connection", "Upgrade", "If-Match", "Last-Event-ID"};
enum { kHost, kContentLength, kTransferEncoding, kContentType, kContentEncoding, kOrigin, kRequestId,
       kExpect, kConnection, kUpgrade, kIfMatch, kLastEventId, kSingleCount };

bool name_is(const nv_http_field &f, const char *name)
{
    return strlen(name) == f.name_len && strncasecmp(f.name, name, f.name_len) == 0;
}

bool value_is_ci(const nv_http_field *f, const char *text)
{
    return strlen(text) == f->value_len && strncasecmp(f->value, text, f->value_len) == 0;
}

uint32_t map_method(const nv_http_head *h, bool *is_head)
{
    auto is = [&](const char *m) { return strlen(m) == h->method_len && memcmp(h->method, m, h->method_len) == 0; };
    *is_head = is("HEAD");
    if (is("GET")) return NV_API_GET;
    if (is("POST")) return NV_API_POST;
    if (is("PUT")) return NV_API_PUT;
    if (is("DELETE")) return NV_API_DELETE;
    return 0;
}

struct Listener {
    int family;
    uint32_t port;
    unsigned char address[16];
};

bool listener_side(int fd, Listener *out)
{
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0) return false;
    *out = Listener{};
    if (ss.ss_family == AF_UNIX) {
        out->family = AF_UNIX;
    } else if (ss.ss_family == AF_INET) {
        auto *a = reinterpret_cast<sockaddr_in *>(&ss);
        out->family = AF_INET;
        out->port = ntohs(a->sin_port);
        memcpy(out->address, &a->sin_addr, 4);
    } else if (ss.ss_family == AF_INET6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
        out->port = ntohs(a->sin6_port);
        if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
            out->family = AF_INET;
            memcpy(out->address, a->sin6_addr.s6_addr + 12, 4);
        } else {
            out->family = AF_INET6;
            memcpy(out->address, &a->sin6_addr, 16);
        }
    } else {
        return false;
    }
    return true;
}

/* Without TLS no certificate can vouch for a name, so only the listener's own address passes. */
bool host_names_listener(const nv_api_authority &a, const Listener &l)
{
    if (a.port != l.port || a.has_name) return false;
    size_t n = a.family == AF_INET ? 4 : 16;
    return a.family == l.family && memcmp(a.address, l.address, n) == 0;
}

bool origin_allowed(const nv_http_field *origin, bool local, const nv_http_field *host)
{
    if (local) return value_is_ci(origin, "http://localhost");
    if (origin->value_len < 8 || strncasecmp(origin->value, "https://", 8) != 0 || !host) return false;
    nv_api_authority o, h;
    if (!nv_api_parse_authority(origin->value + 8, origin->value_len - 8, &o) ||
        !nv_api_parse_authority(host->value, host->value_len, &h))
        return false;
    if (o.port != h.port || o.has_name != h.has_name) return false;
    if (o.has_name) return strcmp(o.name, h.name) == 0;
    return o.family == h.family && memcmp(o.address, h.address, o.family == AF_INET ? 4 : 16) == 0;
}

bool content_length_valid(const nv_http_field *f, uint64_t *out)
{
    if (f->value_len < 1 || f->value_len > 19) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < f->value_len; ++i) {
        if (f->value[i] < '0' || f->value[i] > '9') return false;
        v = v * 10 + uint64_t(f->value[i] - '0');
    }
    *out = v;
    return true;
}

} // namespace

void nv_api_request_set_error(nv_api_request *r, const char *code, const char *message)
{
    r->close = true;
    if (r->error_code) return;
    r->error_code = code;
    r->error_message = message;
}

nv_api_request *nv_api_request_create(nv_api *api, nv_http_conn *conn, nv_http_request *http)
{
    auto *r = static_cast<nv_api_request *>(calloc(1, sizeof(nv_api_request)));
    if (!r) return nullptr;
    r->api = api;
    r->conn = conn;
    r->http = http;
    r->attached = true;
    r->tls = nv_api_conn_tls(api, conn);
    const nv_http_head *h = nv_http_request_head(http);
    r->method = map_method(h, &r->is_head);
    const nv_http_field *id = nullptr;
    int ids = 0;
    for (size_t i = 0; i < h->field_count; ++i)
        if (name_is(h->fields[i], "X-Request-ID")) {
            ++ids;
            id = &h->fields[i];
        }
    if (ids == 1 && id->value_len <= NV_API_REQUEST_ID_MAX) {
        memcpy(r->request_id, id->value, id->value_len);
        r->request_id[id->value_len] = '\0';
    }
    if (ids != 1 || !nv_api_request_id_valid(r->request_id)) {
        if (nv_api_random_token(r->request_id) != 0) r->request_id[0] = '\0';
        r->id_refused = ids > 0;
    }
    return r;
}

bool nv_api_request_peer_ok(nv_api_request *r)
{
    Listener l;
    if (!r->conn || !listener_side(nv_http_conn_fd(r->conn), &l)) return false;
    return l.family == AF_UNIX || nv_api_tls_authorized(r->tls);
}

nv_api_request *nv_api_router_head(nv_api *api, nv_http_conn *conn, nv_http_request *http, int major,
                                   int minor, size_t *body_size)
{
    *body_size = 0;
    nv_api_request *r = nv_api_request_create(api, conn, http);
    if (!r) return nullptr;
    const nv_http_head *h = nv_http_request_head(http);
    nv_api_registry *reg = nv_api_registry_global();

    Listener listener;
    if (!listener_side(nv_http_conn_fd(conn), &listener)) {
        nv_api_request_set_error(r, "internal_error", "connection state unavailable");
        return r;
    }
    r->local = listener.family == AF_UNIX;
    if (!r->local && !nv_api_tls_authorized(r->tls)) {
        nv_api_request_set_error(r, "authentication_rejected", "the client certificate is no longer authorized");
        return r;
    }

    const nv_http_field *single[kSingleCount] = {};
    for (size_t i = 0; i < h->field_total; ++i) {
        if (i == 64) {
            nv_api_request_set_error(r, "invalid_request", "more than 64 header fields");
            return r;
        }
        const nv_http_field &f = h->fields[i];
        bool ok = f.name_len > 0;
        for (size_t k = 0; k < f.name_len && ok; ++k) ok = http_token_char(static_cast<unsigned char>(f.name[k]));
        for (size_t k = 0; k < f.value_len && ok; ++k) {
            unsigned char c = static_cast<unsigned char>(f.value[k]);
            ok = (c == '\t' || c >= 0x20) && c != 0x7F;
        }
        if (!ok) {
            nv_api_request_set_error(r, "invalid_request", "invalid header field");
            return r;
        }
        for (int s = 0; s < kSingleCount; ++s) {
            if (!name_is(f, kSingle[s])) continue;
            if (single[s]) {
                snprintf(r->error_text, sizeof r->error_text, "duplicate %s header field", kSingle[s]);
                nv_api_request_set_error(r, "invalid_request", r->error_text);
                return r;
            }
            single[s] = &f;
        }
    }

    uint64_t content_length = 0;
    nv_api_authority host;
    if (r->id_refused) {
        nv_api_request_set_error(r, "invalid_request", "X-Request-ID must be 1-64 printable ASCII bytes");
    } else if (major != 1 || minor != 1) {
        nv_api_request_set_error(r, "invalid_request", "only HTTP/1.1 is supported");
    } else if (h->target_len > NV_API_TARGET_MAX) {
        nv_api_request_set_error(r, "invalid_request", "the request target exceeds 2048 bytes");
    } else if (single[kTransferEncoding]) {
        nv_api_request_set_error(r, "invalid_request", "Transfer-Encoding is not accepted; send Content-Length");
    } else if (single[kContentLength] && !content_length_valid(single[kContentLength], &content_length)) {
        nv_api_request_set_error(r, "invalid_request", "invalid Content-Length");
    } else if (single[kUpgrade]) {
        nv_api_request_set_error(r, "invalid_request", "Upgrade is not supported");
    } else if (single[kConnection] && !value_is_ci(single[kConnection], "close") &&
               !value_is_ci(single[kConnection], "keep-alive")) {
        nv_api_request_set_error(r, "invalid_request", "Connection must be close or keep-alive");
    } else if (single[kExpect] && !value_is_ci(single[kExpect], "100-continue")) {
        nv_api_request_set_error(r, "invalid_request", "unsupported Expect");
    } else if (!single[kHost] || !nv_api_parse_authority(single[kHost]->value, single[kHost]->value_len, &host)) {
        nv_api_request_set_error(r, "invalid_request", "a valid Host header is required");
    }
    if (r->error_code) return r;

    nv_api_refusal refusal = nv_api_resolve_target(reg, r->method, h->target, h->target_len, &r->resolved);
    if (refusal.code) {
        nv_api_request_set_error(r, refusal.code, refusal.message);
        return r;
    }
    const nv_api_stored_route *route = r->resolved.route;
    const nv_http_field *ctype = single[kContentType];
    if (!r->local && !host_names_listener(host, listener)) {
        nv_api_request_set_error(r, "origin_denied", "Host does not name this listener");
    } else if (single[kOrigin] && !origin_allowed(single[kOrigin], r->local, single[kHost])) {
        nv_api_request_set_error(r, "origin_denied", "cross-origin requests are not allowed");
    } else if (single[kContentEncoding]) {
        nv_api_request_set_error(r, "unsupported_media_type", "request content coding is not supported");
    } else if (route->body_kind == NV_API_BODY_NONE) {
        if (content_length > 0) nv_api_request_set_error(r, "invalid_request", "this route takes no request body");
    } else if (!single[kContentLength]) {
        nv_api_request_set_error(r, "invalid_request", "Content-Length is required");
    } else if (route->body_kind == NV_API_BODY_OCTETS &&
               (!ctype || !nv_api_media_type_is(ctype->value, ctype->value_len, "application/octet-stream", false))) {
        nv_api_request_set_error(r, "unsupported_media_type", "Content-Type must be application/octet-stream");
    } else if (route->body_kind == NV_API_BODY_JSON &&
               (!ctype || !nv_api_media_type_is(ctype->value, ctype->value_len, "application/json", true))) {
        nv_api_request_set_error(r, "unsupported_media_type", "Content-Type must be application/json");
    }
    if (r->error_code) return r;

    uint64_t allowed = route->body_limit;
    uint64_t transport_max = nv_api_get_limits(api).max_body_bytes;
    if (transport_max < allowed) allowed = transport_max;
    if (content_length > allowed) {
        nv_api_request_set_error(r, "request_too_large", "the request body exceeds this route's limit");
        return r;
    }
    if (content_length > 0 && !nv_api_reserve_body(api, conn, content_length)) {
        nv_api_request_set_error(r, "busy", "API transport memory is exhausted");
        return r;
    }
    *body_size = size_t(content_length);
    return r;
}
