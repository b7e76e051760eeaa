#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <event2/event.h>

#include "api/api_transport.h"
#include "api/router_internal.h"

namespace {

constexpr size_t kMaxChunk = 1048576 + 256;
constexpr uint64_t kAuthEveryMs = 1000;

void arm(nv_api_request *r)
{
    if (!r->stream_timer) return;
    uint64_t next = r->next_auth_check;
    if (r->wake_at && r->wake_at < next) next = r->wake_at;
    uint64_t now = nv_api_now_ms();
    uint64_t wait = next > now ? next - now : 0;
    struct timeval tv = {time_t(wait / 1000), suseconds_t((wait % 1000) * 1000)};
    evtimer_add(r->stream_timer, &tv);
}

/* Ends the stream's bookkeeping; the caller then ends the chunked body or closes. */
nv_http_conn *finish(nv_api_request *r)
{
    nv_http_conn *conn = r->conn;
    if (r->unit_open) {
        nv_api_response_end(r->api, conn);
        r->unit_open = false;
    }
    if (r->stream_timer) {
        event_free(r->stream_timer);
        r->stream_timer = nullptr;
    }
    r->streaming = r->write_pending = false;
    r->wake_at = 0;
    r->answered = true;
    r->attached = false;
    nv_api_unlink_request(r->api, conn);
    r->conn = nullptr;
    r->http = nullptr;
    return conn;
}

void end_for_lost_authorization(nv_api_request *r)
{
    bool pending = r->write_pending;
    nv_http_conn *conn = finish(r);
    if (pending) {
        if (nv_http_send_chunked_end(conn, true) != 0) nv_api_close_connection(r->api, conn);
    } else {
        nv_api_close_connection(r->api, conn);
    }
}

void stream_tick(evutil_socket_t, short, void *arg)
{
    auto *r = static_cast<nv_api_request *>(arg);
    ++r->use_count;
    uint64_t now = nv_api_now_ms();
    if (r->streaming && now >= r->next_auth_check) {
        if (nv_api_request_peer_ok(r)) {
            r->next_auth_check += kAuthEveryMs;
            if (r->next_auth_check <= now) r->next_auth_check = now + kAuthEveryMs;
        } else {
            if (!r->write_pending && r->stream_hooks.on_error)
                r->stream_hooks.on_error(r, "authentication_rejected", r->stream_context);
            if (r->streaming) end_for_lost_authorization(r);
            void (*on_cancel)(nv_api_request *, void *) = r->hooks.on_cancel;
            void *ctx = r->hooks_context;
            r->hooks = nv_api_request_hooks{};
            if (!r->released && on_cancel) on_cancel(r, ctx);
        }
    }
    if (r->streaming && r->wake_at && now >= r->wake_at) {
        r->wake_at = 0;
        if (r->stream_hooks.on_wake) r->stream_hooks.on_wake(r, r->stream_context);
    }
    if (r->streaming) arm(r);
    --r->use_count;
    nv_api_request_settle(r);
}

bool printable(const char *s)
{
    if (!s || !s[0]) return false;
    for (; *s; ++s)
        if ((static_cast<unsigned char>(*s) < 0x20 && *s != '\t') || *s == 0x7F) return false;
    return true;
}

} // namespace

bool nv_api_respond_stream(nv_api_request *r, int status, const char *content_type, int close_after,
                           const nv_api_stream_hooks *hooks, void *context)
{
    if (!r || !r->attached || r->answered || r->streaming || r->released) return false;
    if (status != 200 || !printable(content_type) || (close_after != 0 && close_after != 1))
        return nv_api_respond_error(r, "internal_error", "invalid streaming response", nullptr) && false;
    if (!nv_api_reserve_output(r->api, r->conn, 512))
        return nv_api_respond_error(r, "busy", "API transport memory is exhausted", nullptr) && false;
    r->stream_timer = evtimer_new(nv_api_event_base(r->api), stream_tick, r);
    if (!r->stream_timer)
        return nv_api_respond_error(r, "internal_error", "the stream could not be started", nullptr) && false;

    nv_api_request_drop_added(r);
    nv_http_header headers[4];
    size_t n = 0;
    headers[n++] = {"Content-Type", content_type};
    headers[n++] = {"Cache-Control", "no-store"};
    if (r->request_id[0]) headers[n++] = {"X-Request-ID", r->request_id};
    if (close_after) headers[n++] = {"Connection", "close"};
    if (!nv_api_stream_begin(r->api, r->conn) || nv_http_send_chunked_start(r->http, status, headers, n) != 0) {
        event_free(r->stream_timer);
        r->stream_timer = nullptr;
        nv_http_conn *conn = r->conn;
        r->answered = true;
        r->attached = false;
        nv_api_unlink_request(r->api, conn);
        r->conn = nullptr;
        r->http = nullptr;
        nv_api_close_connection(r->api, conn);
        return false;
    }
    r->streaming = true;
    r->stream_hooks = hooks ? *hooks : nv_api_stream_hooks{};
    r->stream_context = context;
    r->next_auth_check = nv_api_now_ms() + kAuthEveryMs;
    arm(r);
    return true;
}

int nv_api_stream_send(nv_api *api, nv_api_request *r, const char *data, size_t length)
{
    (void)api;
    return nv_http_send_chunk(r->conn, data, length);
}

int nv_api_stream_write(nv_api_request *r, const nv_api_chunk *chunks, size_t count)
{
    if (!nv_api_stream_open(r)) return ENOTCONN;
    if (!chunks || count == 0) return EINVAL;
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!chunks[i].data && chunks[i].length) return EINVAL;
        total += chunks[i].length;
        if (total > kMaxChunk) return EMSGSIZE;
    }
    if (total == 0) return EINVAL;
    if (r->write_pending) return EBUSY;
    if (!nv_api_reserve_output(r->api, r->conn, total + 16)) return ENOBUFS;
    char *buf = static_cast<char *>(malloc(total));
    size_t at = 0;
    if (buf)
        for (size_t i = 0; i < count; ++i) {
            if (chunks[i].length) memcpy(buf + at, chunks[i].data, chunks[i].length);
            at += chunks[i].length;
        }
    int rc = buf ? nv_api_stream_send(r->api, r, buf, total) : ENOMEM;
    free(buf);
    if (rc != 0) {
        nv_api_stream_abort(r);
        return ENOMEM;
    }
    r->write_pending = true;
    return 0;
}

void nv_api_router_drained(nv_api_request *r)
{
    if (!r->streaming || !r->write_pending) return;
    r->write_pending = false;
    if (r->stream_hooks.on_drained) {
        ++r->use_count;
        r->stream_hooks.on_drained(r, r->stream_context);
        --r->use_count;
        nv_api_request_settle(r);
    }
}

bool nv_api_stream_pending(const nv_api_request *r) { return r && r->streaming && r->write_pending; }

void nv_api_stream_wake(nv_api_request *r, uint32_t delay_ms)
{
    if (!r || !r->streaming) return;
    r->wake_at = nv_api_now_ms() + (delay_ms ? delay_ms : 1);
    arm(r);
}

bool nv_api_stream_open(const nv_api_request *r) { return r && r->streaming && r->attached; }

bool nv_api_stream_unit_begin(nv_api_request *r)
{
    if (!nv_api_stream_open(r)) return false;
    if (r->unit_open) return true;
    if (!nv_api_response_begin(r->api, r->conn)) return false;
    r->unit_open = true;
    return true;
}

void nv_api_stream_unit_end(nv_api_request *r)
{
    if (!nv_api_stream_open(r) || !r->unit_open) return;
    nv_api_response_end(r->api, r->conn);
    r->unit_open = false;
}

bool nv_api_stream_end(nv_api_request *r)
{
    if (!nv_api_stream_open(r)) return false;
    nv_http_conn *conn = finish(r);
    if (nv_http_send_chunked_end(conn, false) != 0) nv_api_close_connection(r->api, conn);
    return true;
}

void nv_api_stream_abort(nv_api_request *r)
{
    if (!nv_api_stream_open(r)) return;
    nv_http_conn *conn = finish(r);
    nv_api_close_connection(r->api, conn);
}
