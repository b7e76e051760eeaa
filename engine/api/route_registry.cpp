#include <cerrno>
#include <cstring>

#include "api/router_internal.h"

namespace {

nv_api_registry g_registry = {PTHREAD_MUTEX_INITIALIZER, {}, 0, false};

bool name_char(char c, bool first)
{
    if (c == '_' || (c >= 'a' && c <= 'z')) return true;
    return !first && c >= '0' && c <= '9';
}

bool valid_name(const char *s, size_t n)
{
    if (n < 1 || n > NV_API_NAME_MAX) return false;
    for (size_t i = 0; i < n; ++i)
        if (!name_char(s[i], i == 0)) return false;
    return true;
}

bool literal_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
}

bool limit_fits(int kind, uint32_t limit)
{
    switch (kind) {
    case NV_API_BODY_NONE: return limit == 0;
    case NV_API_BODY_JSON: return limit == 16384 || limit == 65536 || limit == 1048576;
    case NV_API_BODY_OCTETS: return limit == 1048576;
    default: return false;
    }
}

bool parse_pattern(const char *path, nv_api_stored_route *r)
{
    if (strncmp(path, "/v1/", 4) != 0) return false;
    const char *p = path + 1;
    for (;;) {
        const char *slash = strchr(p, '/');
        size_t n = slash ? size_t(slash - p) : strlen(p);
        if (n == 0 || r->segment_count == NV_API_MAX_SEGMENTS) return false;
        nv_api_segment &s = r->segments[r->segment_count++];
        if (p[0] == '{') {
            if (n < 3 || p[n - 1] != '}' || !valid_name(p + 1, n - 2)) return false;
            if (r->param_count == NV_API_MAX_PARAMS) return false;
            memcpy(s.text, p + 1, n - 2);
            s.parameter = true;
            for (int i = 0; i < r->segment_count - 1; ++i)
                if (r->segments[i].parameter && strcmp(r->segments[i].text, s.text) == 0) return false;
            ++r->param_count;
        } else {
            if (n > NV_API_NAME_MAX || (n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.'))
                return false;
            for (size_t i = 0; i < n; ++i)
                if (!literal_char(p[i])) return false;
            memcpy(s.text, p, n);
        }
        if (!slash) return true;
        p = slash + 1;
    }
}

bool conflicts(const nv_api_stored_route &a, const nv_api_stored_route &b)
{
    if (a.method != b.method || a.segment_count != b.segment_count) return false;
    for (int i = 0; i < a.segment_count; ++i) {
        const nv_api_segment &x = a.segments[i], &y = b.segments[i];
        if (!x.parameter && !y.parameter && strcmp(x.text, y.text) != 0) return false;
    }
    return true;
}

} // namespace

nv_api_registry *nv_api_registry_global(void) { return &g_registry; }

int nv_api_registry_add(nv_api_registry *reg, const nv_api_route *route)
{
    if (!route || !route->handler || !route->path || !limit_fits(route->body_kind, route->body_limit) ||
        route->timeout_ms < 1 || route->timeout_ms > 30000)
        return EINVAL;
    if (route->method != NV_API_GET && route->method != NV_API_POST && route->method != NV_API_PUT &&
        route->method != NV_API_DELETE)
        return EINVAL;
    nv_api_stored_route r{};
    r.method = route->method;
    r.body_kind = route->body_kind;
    r.body_limit = route->body_limit;
    r.timeout_ms = route->timeout_ms;
    r.handler = route->handler;
    r.context = route->context;
    if (!parse_pattern(route->path, &r)) return EINVAL;
    for (const char *const *q = route->query_names; q && *q; ++q) {
        size_t n = strlen(*q);
        if (!valid_name(*q, n) || r.query_count == NV_API_MAX_QUERY) return EINVAL;
        for (int i = 0; i < r.query_count; ++i)
            if (strcmp(r.query[i], *q) == 0) return EINVAL;
        memcpy(r.query[r.query_count++], *q, n + 1);
    }
    pthread_mutex_lock(&reg->mutex);
    int rc = 0;
    if (reg->sealed) rc = EBUSY;
    else if (reg->count == NV_API_MAX_ROUTES) rc = ENOSPC;
    else {
        for (int i = 0; i < reg->count && rc == 0; ++i)
            if (conflicts(reg->routes[i], r)) rc = EEXIST;
        if (rc == 0) reg->routes[reg->count++] = r;
    }
    pthread_mutex_unlock(&reg->mutex);
    return rc;
}

void nv_api_registry_seal(nv_api_registry *reg)
{
    pthread_mutex_lock(&reg->mutex);
    reg->sealed = true;
    pthread_mutex_unlock(&reg->mutex);
}

int nv_api_route_register(const nv_api_route *route) { return nv_api_registry_add(&g_registry, route); }

void nv_api_router_seal(void) { nv_api_registry_seal(&g_registry); }
