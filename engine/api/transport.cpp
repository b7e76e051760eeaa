#include <cassert>
#include <cerrno>
#include <cstring>
#include <initializer_list>

#include <event2/buffer.h>
#include <event2/event.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include "api/api_internal.h"
#include "api/api_router.h"
#include "api/api_transport.h"
#include "api/http_server.h"
#include "api/transport_hooks.h"

namespace {

constexpr uint64_t kTlsMs = 2000;
constexpr uint64_t kIdleMs = 30000;
constexpr uint64_t kBodyMs = 5000;
constexpr uint64_t kGraceMs = 1000;
constexpr uint64_t kWriteMs = 10000;

void routed_request(nv_http_request *request, void *argument);

nv_api_conn *record_of(nv_api *api, nv_http_conn *http)
{
    if (!api || !http) return nullptr;
    auto *rec = static_cast<nv_api_conn *>(nv_http_conn_user(http));
    if (!rec || !rec->in_use || rec->http != http || rec->api != api) return nullptr;
    return rec;
}

nv_api *loop_api()
{
    nv_api *api = nv_api_current();
    assert(api);
    return api;
}

bool passed(uint64_t deadline, uint64_t now) { return deadline != 0 && now >= deadline; }

void close_rec(nv_api_conn *rec)
{
    rec->closing = true;
    rec->phase_deadline = nv_api_now_ms();
}

void release(nv_api *api, uint64_t *reserved)
{
    api->transport_used -= *reserved;
    *reserved = 0;
}

void input_watch(evbuffer *, const evbuffer_cb_info *info, void *arg)
{
    auto *rec = static_cast<nv_api_conn *>(arg);
    if (info->n_added == 0 || !rec->in_use) return;
    if (rec->phase == NV_PHASE_IDLE) {
        rec->phase = NV_PHASE_NEW;
        rec->phase_deadline = nv_api_now_ms() + rec->api->limits.header_ms;
    } else if ((rec->phase == NV_PHASE_WORK && rec->routed) || rec->phase == NV_PHASE_STREAM) {
        close_rec(rec);
    } else {
        return;
    }
    nv_api_transport_set_timer(rec->api);
}

void output_watch(evbuffer *buffer, const evbuffer_cb_info *info, void *arg)
{
    auto *rec = static_cast<nv_api_conn *>(arg);
    if (!rec->in_use) return;
    nv_api *api = rec->api;
    size_t pending = evbuffer_get_length(buffer);
    uint64_t now = nv_api_now_ms();
    if (pending > api->limits.max_pending_output_bytes) close_rec(rec);
    if (pending > 0) {
        if (!rec->write_deadline) rec->write_deadline = now + kWriteMs;
        if (!rec->stall_deadline || info->n_deleted > 0)
            rec->stall_deadline = now + api->limits.output_stall_ms;
    } else {
        rec->stall_deadline = 0;
        if (!rec->responding) rec->write_deadline = 0;
        release(api, &rec->output_reserved);
    }
    nv_api_transport_set_timer(api);
}

void detach_request(nv_api_conn *rec)
{
    if (rec->request) {
        nv_api_request *r = rec->request;
        rec->request = nullptr;
        nv_api_router_detach(r);
    }
}

void routed_request(nv_http_request *request, void *)
{
    nv_api *api = loop_api();
    nv_http_conn *http = nv_http_request_conn(request);
    nv_api_conn *rec = record_of(api, http);
    if (!rec) return;
    if (nv_http_request_failure(request) != 0) {
        detach_request(rec);
        nv_api_router_failed(api, request, nv_http_request_failure(request));
        return;
    }
    bool pipelined = evbuffer_get_length(nv_http_conn_input(http)) > 0;
    nv_api_router_dispatch(api, rec->request, request, pipelined);
}

} // namespace

uint64_t nv_api_now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

void nv_api_transport_set_timer(nv_api *api)
{
    uint64_t earliest = 0;
    for (nv_api_conn &c : api->conns) {
        if (!c.in_use) continue;
        for (uint64_t d : {c.phase_deadline, c.tls_deadline, c.write_deadline, c.stall_deadline, c.work_deadline})
            if (d && (!earliest || d < earliest)) earliest = d;
    }
    if (!earliest) {
        evtimer_del(api->timer);
        return;
    }
    uint64_t now = nv_api_now_ms();
    uint64_t wait = earliest > now ? earliest - now : 0;
    struct timeval tv = {time_t(wait / 1000), suseconds_t((wait % 1000) * 1000)};
    evtimer_add(api->timer, &tv);
}

void nv_api_transport_timer_fired(nv_api *api)
{
    uint64_t now = nv_api_now_ms();
    for (nv_api_conn &c : api->conns) {
        if (!c.in_use || !c.http) continue;
        if (passed(c.work_deadline, now)) {
            c.work_deadline = 0;
            if (c.request) nv_api_router_expired(c.request);
        }
        if (!c.in_use || !c.http) continue;
        if (passed(c.phase_deadline, now) || passed(c.tls_deadline, now) || passed(c.write_deadline, now) ||
            passed(c.stall_deadline, now))
            nv_http_conn_free(c.http);
    }
    nv_api_transport_set_timer(api);
}

/* ---- hooks ---- */

int nv_exp_accept(int fd)
{
    nv_api *api = nv_api_current();
    if (!api || api->accepting || api->conn_count >= api->limits.max_connections) return -1;
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0) return -1;
    int family = ss.ss_family;
    if (!api->callbacks.admit(api, fd, family, api->callbacks.argument)) return -1;
    if (family != AF_UNIX && family != AF_INET && family != AF_INET6) return -1;
    nv_api_conn *rec = nullptr;
    for (nv_api_conn &c : api->conns)
        if (!c.in_use) {
            rec = &c;
            break;
        }
    if (!rec) return -1;
    uint64_t now = nv_api_now_ms();
    *rec = nv_api_conn{};
    rec->api = api;
    rec->fd = fd;
    rec->family = family;
    rec->in_use = true;
    rec->first_request = true;
    rec->phase = NV_PHASE_NEW;
    rec->phase_deadline = now + api->limits.header_ms;
    if (family != AF_UNIX) {
        rec->tls_pending = true;
        rec->tls_deadline = now + kTlsMs;
    }
    ++api->conn_count;
    api->accepting = rec;
    return 0;
}

bool nv_exp_unix(void)
{
    nv_api *api = nv_api_current();
    return api && api->accepting && api->accepting->family == AF_UNIX;
}

void nv_exp_connection(nv_http_conn *http, int fd)
{
    nv_api *api = loop_api();
    nv_api_conn *rec = api->accepting;
    if (!rec || rec->fd != fd) return;
    rec->http = http;
    rec->attached = true;
    nv_http_conn_set_user(http, rec);
    rec->input_watch = evbuffer_add_cb(nv_http_conn_input(http), input_watch, rec);
    rec->output_watch = evbuffer_add_cb(nv_http_conn_output(http), output_watch, rec);
    if (!rec->input_watch || !rec->output_watch) rec->phase_deadline = nv_api_now_ms();
    rec->tls = nv_http_conn_tls(http);
}

void nv_exp_handshake_done(nv_http_conn *http)
{
    nv_api *api = loop_api();
    nv_api_conn *rec = record_of(api, http);
    if (rec && rec->tls) nv_api_tls_ready(api, rec->tls);
}

void nv_exp_accept_done(int)
{
    nv_api *api = loop_api();
    nv_api_conn *rec = api->accepting;
    if (rec && !rec->http) {
        *rec = nv_api_conn{};
        --api->conn_count;
    }
    api->accepting = nullptr;
    nv_api_transport_set_timer(api);
}

void nv_exp_request(nv_http_conn *http)
{
    nv_api *api = loop_api();
    nv_api_conn *rec = record_of(api, http);
    if (!rec) return;
    release(api, &rec->body_reserved);
    detach_request(rec);
    rec->work_deadline = 0;
    rec->routed = nv_http_server_callback(nv_http_conn_server(http)) == routed_request;
    if (rec->first_request) {
        rec->first_request = false;
    } else {
        uint64_t now = nv_api_now_ms();
        rec->phase = NV_PHASE_IDLE;
        rec->phase_deadline = evbuffer_get_length(nv_http_conn_input(http)) > 0 ? now : now + kIdleMs;
    }
    nv_api_transport_set_timer(api);
}

void nv_exp_headers(nv_http_conn *http)
{
    nv_api *api = loop_api();
    nv_api_conn *rec = record_of(api, http);
    nv_http_request *request = nv_http_conn_request(http);
    if (!rec) return;
    uint64_t now = nv_api_now_ms();
    bool suppress = true;
    if (rec->closing) {
        rec->phase_deadline = now;
    } else if (rec->routed && rec->tls_pending) {
        close_rec(rec);
    } else if (passed(rec->phase_deadline, now)) {
        close_rec(rec);
    } else {
        rec->phase = NV_PHASE_BODY;
        rec->phase_deadline = now + kBodyMs;
        if (rec->routed) {
            const nv_http_head *h = nv_http_request_head(request);
            size_t body = 0;
            rec->request = nv_api_router_head(api, http, request, h->major, h->minor, &body);
            if (!rec->request) close_rec(rec);
            else if (body > 0) {
                nv_http_request_set_body_size(request, body);
                suppress = false;
            }
        }
    }
    if (suppress) nv_http_request_set_body_size(request, 0);
    nv_api_transport_set_timer(api);
}

void nv_exp_free(nv_http_conn *http)
{
    nv_api *api = loop_api();
    nv_api_conn *rec = record_of(api, http);
    if (!rec) return;
    detach_request(rec);
    release(api, &rec->body_reserved);
    release(api, &rec->output_reserved);
    if (rec->input_watch) evbuffer_remove_cb_entry(nv_http_conn_input(http), rec->input_watch);
    if (rec->output_watch) evbuffer_remove_cb_entry(nv_http_conn_output(http), rec->output_watch);
    if (api->accepting == rec) api->accepting = nullptr;
    *rec = nv_api_conn{};
    --api->conn_count;
    nv_http_conn_set_user(http, nullptr);
    nv_api_transport_set_timer(api);
}

void nv_exp_chunk_drained(nv_http_conn *http)
{
    nv_api *api = loop_api();
    nv_api_conn *rec = record_of(api, http);
    if (rec && rec->request) nv_api_router_drained(rec->request);
}

/* ---- operations ---- */

void nv_api_configure_http(nv_api *api, nv_http_server *server)
{
    assert(nv_api_on_loop(api));
    nv_http_server_set_limits(server, api->limits.max_header_bytes, api->limits.max_body_bytes);
    nv_http_server_set_timeouts_off(server);
    nv_http_server_set_callback(server, routed_request, api);
    nv_api_router_seal();
}

int nv_api_set_limits(nv_api *api, const nv_api_limits *limits)
{
    assert(nv_api_on_loop(api));
    if (!nv_api_limits_valid(limits)) return EINVAL;
    api->limits = *limits;
    return 0;
}

nv_api_limits nv_api_get_limits(nv_api *api)
{
    assert(nv_api_on_loop(api));
    return api->limits;
}

bool nv_api_work_begin(nv_api *api, nv_http_conn *http, uint32_t timeout_ms)
{
    assert(nv_api_on_loop(api));
    nv_api_conn *rec = record_of(api, http);
    if (!rec) return false;
    uint64_t now = nv_api_now_ms();
    if (rec->closing || rec->tls_pending || passed(rec->phase_deadline, now)) {
        close_rec(rec);
        nv_api_transport_set_timer(api);
        return false;
    }
    rec->phase = NV_PHASE_WORK;
    rec->work_deadline = now + timeout_ms;
    rec->phase_deadline = now + timeout_ms + kGraceMs;
    nv_api_transport_set_timer(api);
    return true;
}

bool nv_api_request_ready(nv_api *api, nv_http_conn *http, bool long_wait)
{
    if (!nv_api_work_begin(api, http, 1)) return false;
    nv_api_conn *rec = record_of(api, http);
    rec->work_deadline = 0;
    rec->phase_deadline = nv_api_now_ms() + (long_wait ? 5000 : 2000);
    nv_api_transport_set_timer(api);
    return true;
}

bool nv_api_transport_reserve(nv_api *api, uint64_t bytes)
{
    assert(nv_api_on_loop(api));
    if (api->transport_used + bytes > NV_API_TRANSPORT_BUDGET) return false;
    api->transport_used += bytes;
    return true;
}

void nv_api_transport_release(nv_api *api, uint64_t bytes)
{
    assert(nv_api_on_loop(api));
    api->transport_used -= bytes < api->transport_used ? bytes : api->transport_used;
}

uint64_t nv_api_transport_used(nv_api *api) { return api->transport_used; }

bool nv_api_reserve_body(nv_api *api, nv_http_conn *http, uint64_t bytes)
{
    nv_api_conn *rec = record_of(api, http);
    if (!rec || !nv_api_transport_reserve(api, bytes)) return false;
    rec->body_reserved += bytes;
    return true;
}

bool nv_api_reserve_output(nv_api *api, nv_http_conn *http, uint64_t bytes)
{
    nv_api_conn *rec = record_of(api, http);
    if (!rec || !nv_api_transport_reserve(api, bytes)) return false;
    rec->output_reserved += bytes;
    return true;
}

void nv_api_unlink_request(nv_api *api, nv_http_conn *http)
{
    nv_api_conn *rec = record_of(api, http);
    if (rec) rec->request = nullptr;
}

bool nv_api_response_begin(nv_api *api, nv_http_conn *http)
{
    nv_api_conn *rec = record_of(api, http);
    if (!rec) return false;
    uint64_t now = nv_api_now_ms();
    if (rec->closing || rec->tls_pending || passed(rec->phase_deadline, now) ||
        passed(rec->write_deadline, now) || passed(rec->stall_deadline, now)) {
        close_rec(rec);
        nv_api_transport_set_timer(api);
        return false;
    }
    rec->responding = true;
    rec->phase_deadline = 0;
    if (!rec->write_deadline) rec->write_deadline = now + kWriteMs;
    nv_api_transport_set_timer(api);
    return true;
}

void nv_api_response_end(nv_api *api, nv_http_conn *http)
{
    nv_api_conn *rec = record_of(api, http);
    if (!rec) return;
    rec->responding = false;
    if (evbuffer_get_length(nv_http_conn_output(http)) == 0) {
        rec->write_deadline = 0;
        rec->stall_deadline = 0;
    }
    nv_api_transport_set_timer(api);
}

bool nv_api_stream_begin(nv_api *api, nv_http_conn *http)
{
    nv_api_conn *rec = record_of(api, http);
    if (!rec) return false;
    if (rec->closing || rec->tls_pending || passed(rec->phase_deadline, nv_api_now_ms())) {
        close_rec(rec);
        nv_api_transport_set_timer(api);
        return false;
    }
    rec->phase = NV_PHASE_STREAM;
    rec->phase_deadline = 0;
    rec->work_deadline = 0;
    nv_api_transport_set_timer(api);
    return true;
}

bool nv_api_stream_idle(nv_api *api, nv_http_conn *http)
{
    nv_api_conn *rec = record_of(api, http);
    return rec && rec->phase == NV_PHASE_STREAM && rec->phase_deadline == 0;
}

void nv_api_close_connection(nv_api *api, nv_http_conn *http)
{
    nv_api_conn *rec = record_of(api, http);
    if (!rec) return;
    close_rec(rec);
    nv_api_transport_set_timer(api);
}

void nv_api_close_clients(nv_api *api, bool local)
{
    assert(nv_api_on_loop(api));
    for (nv_api_conn &c : api->conns)
        if (c.in_use && (c.family == AF_UNIX) == local) close_rec(&c);
    nv_api_transport_set_timer(api);
}

void nv_api_free_connections(nv_api *api)
{
    assert(nv_api_on_loop(api));
    for (nv_api_conn &c : api->conns)
        if (c.in_use && c.http) nv_http_conn_free(c.http);
}

uint64_t nv_api_connection_count(nv_api *api) { return api->conn_count; }

int nv_api_accepting_fd(nv_api *api) { return api->accepting ? api->accepting->fd : -1; }

int nv_api_conn_family(nv_api *api, nv_http_conn *http)
{
    nv_api_conn *rec = record_of(api, http);
    return rec ? rec->family : -1;
}

void *nv_api_conn_tls(nv_api *api, nv_http_conn *http)
{
    nv_api_conn *rec = record_of(api, http);
    return rec ? rec->tls : nullptr;
}

namespace {

/* The handshake of this connection ended: it serves only when authorised in time. */
void handshake_settled(nv_api *api, nv_api_conn &c)
{
    uint64_t now = nv_api_now_ms();
    if (nv_api_tls_authorized(c.tls) && !c.closing && !passed(c.tls_deadline, now) &&
        !passed(c.phase_deadline, now)) {
        c.tls_pending = false;
        c.tls_deadline = 0;
    } else {
        close_rec(&c);
    }
    nv_api_transport_set_timer(api);
}

} // namespace

bool nv_api_tls_ready(nv_api *api, void *session)
{
    for (nv_api_conn &c : api->conns)
        if (c.in_use && session && c.tls == session) {
            handshake_settled(api, c);
            return true;
        }
    return false;
}

bool nv_api_tls_ready_fd(nv_api *api, int fd)
{
    for (nv_api_conn &c : api->conns)
        if (c.in_use && c.fd == fd) {
            handshake_settled(api, c);
            return true;
        }
    return false;
}
