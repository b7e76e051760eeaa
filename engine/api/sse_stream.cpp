#include "api/api_sse.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr uint32_t kHeartbeatMs = 15000;
constexpr uint32_t kHeartbeatRetryMs = 1000;
constexpr char kPreamble[] = "retry: 1000\n\n";
constexpr char kHeartbeat[] = ": heartbeat\n\n";

nv_api_sse *of(void *context) { return static_cast<nv_api_sse *>(context); }

void sse_drained(nv_api_request *request, void *context)
{
    nv_api_sse *sse = of(context);
    nv_api_stream_wake(request, kHeartbeatMs);
    if (sse->hooks.drained) sse->hooks.drained(sse, sse->argument);
}

void sse_wake(nv_api_request *request, void *)
{
    if (nv_api_stream_pending(request)) return;
    nv_api_chunk chunk{kHeartbeat, sizeof kHeartbeat - 1};
    if (nv_api_stream_write(request, &chunk, 1) == ENOBUFS) nv_api_stream_wake(request, kHeartbeatRetryMs);
}

void sse_terminal(nv_api_request *, const char *reason, void *context)
{
    nv_api_sse *sse = of(context);
    if (sse->hooks.terminal) sse->hooks.terminal(sse, reason, sse->argument);
}

/* An id or event name: visible ASCII without spaces; null means the line is left out. */
bool field_ok(const char *text)
{
    if (!text) return true;
    if (!text[0]) return false;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        if (*p < 33 || *p > 126) return false;
    return true;
}

bool append(char *head, size_t *at, const char *a, const char *b, const char *c)
{
    size_t la = strlen(a), lb = strlen(b), lc = strlen(c);
    if (*at + la + lb + lc > NV_API_SSE_MAX_HEAD) return false;
    memcpy(head + *at, a, la);
    memcpy(head + *at + la, b, lb);
    memcpy(head + *at + la + lb, c, lc);
    *at += la + lb + lc;
    return true;
}

} // namespace

bool nv_api_sse_start(nv_api_sse *sse, nv_api_request *request, const nv_api_sse_hooks *hooks, void *argument)
{
    static const nv_api_stream_hooks stream_hooks{sse_drained, sse_wake, sse_terminal};
    sse->request = request;
    sse->hooks = hooks ? *hooks : nv_api_sse_hooks{};
    sse->argument = argument;
    if (!nv_api_respond_stream(request, 200, "text/event-stream", 1, &stream_hooks, sse)) return false;
    nv_api_chunk chunk{kPreamble, sizeof kPreamble - 1};
    if (nv_api_stream_write(request, &chunk, 1) != 0) {
        nv_api_stream_abort(request);
        return false;
    }
    return true;
}

int nv_api_sse_event(nv_api_sse *sse, const char *id, const char *event, const char *data, size_t length)
{
    if (!nv_api_sse_open(sse)) return ENOTCONN;
    if (!field_ok(id) || !field_ok(event) || !data || length == 0) return EINVAL;
    if (length > NV_API_SSE_MAX_DATA) return EMSGSIZE;
    if (memchr(data, '\n', length) || memchr(data, '\r', length) || memchr(data, '\0', length)) return EINVAL;
    char head[NV_API_SSE_MAX_HEAD];
    size_t at = 0;
    if ((id && !append(head, &at, "id: ", id, "\n")) || (event && !append(head, &at, "event: ", event, "\n")) ||
        !append(head, &at, "data: ", "", ""))
        return EMSGSIZE;
    const nv_api_chunk chunks[3] = {{head, at}, {data, length}, {"\n\n", 2}};
    return nv_api_stream_write(sse->request, chunks, 3);
}

int nv_api_sse_fail(nv_api_sse *sse, const char *id, const char *data, size_t length)
{
    if (!nv_api_sse_open(sse)) return ENOTCONN;
    if (nv_api_stream_pending(sse->request)) {
        nv_api_stream_abort(sse->request);
        return EBUSY;
    }
    int rc = nv_api_sse_event(sse, id, "error", data, length);
    if (rc != 0) {
        nv_api_stream_abort(sse->request);
        return rc;
    }
    nv_api_stream_end(sse->request);
    return 0;
}

bool nv_api_sse_open(const nv_api_sse *sse) { return sse && sse->request && nv_api_stream_open(sse->request); }

bool nv_api_sse_writable(const nv_api_sse *sse)
{
    return nv_api_sse_open(sse) && !nv_api_stream_pending(sse->request);
}

bool nv_api_sse_unit_begin(nv_api_sse *sse) { return nv_api_sse_open(sse) && nv_api_stream_unit_begin(sse->request); }

void nv_api_sse_unit_end(nv_api_sse *sse)
{
    if (nv_api_sse_open(sse)) nv_api_stream_unit_end(sse->request);
}

void nv_api_sse_close(nv_api_sse *sse)
{
    if (nv_api_sse_open(sse)) nv_api_stream_end(sse->request);
}

void nv_api_sse_abort(nv_api_sse *sse)
{
    if (nv_api_sse_open(sse)) nv_api_stream_abort(sse->request);
}
