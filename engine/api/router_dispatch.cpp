#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include <event2/event.h>

#include "api/api_transport.h"
#include "api/router_internal.h"

namespace {

constexpr size_t kSmall = NV_API_SMALL_LIMIT;
constexpr size_t kLarge = NV_API_LARGE_LIMIT;

struct Encoded {
    char *text = nullptr;
    size_t length = 0;
};

/* Envelope into 16 KiB, and only when that is too small again into 1 MiB. */
template <typename Fn> int encode(nv_api_request *r, Encoded *out, Fn build)
{
    const char *instance = nv_api_engine_instance();
    if (!instance || !r->request_id[0]) return EINVAL;
    for (size_t limit : {kSmall, kLarge}) {
        char *text = static_cast<char *>(malloc(limit + 8));
        if (!text) return ENOMEM;
        nv_api_output b{text, limit + 8, limit, 0};
        int rc = build(&b, instance);
        if (rc == 0) {
            out->text = text;
            out->length = b.length;
            return 0;
        }
        free(text);
        if (rc != EMSGSIZE) return rc;
    }
    return EMSGSIZE;
}

void written_trampoline(void *argument)
{
    auto *cb = static_cast<nv_api_sent_callback *>(argument);
    cb->fn(cb->context, cb);
}

void detach_from_connection(nv_api_request *r)
{
    nv_api_unlink_request(r->api, r->conn);
    r->attached = false;
}

enum class Sent { Ok, NoMemory, Failed };

Sent send_response(nv_api_request *r, int status, const char *content_type, const char *body, size_t length,
                   bool keep_headers)
{
    if (!r->attached || r->answered) return Sent::Failed;
    nv_http_conn *conn = r->conn;
    nv_http_request *http = r->http;
    size_t body_length = r->is_head ? 0 : length;
    if (!nv_api_reserve_output(r->api, conn, body_length + 512)) return Sent::NoMemory;
    r->answered = true;
    detach_from_connection(r);
    if (!keep_headers) nv_api_request_drop_added(r);

    nv_http_header headers[8 + 6];
    size_t n = 0;
    headers[n++] = {"Content-Type", content_type};
    headers[n++] = {"Cache-Control", "no-store"};
    if (r->request_id[0]) headers[n++] = {"X-Request-ID", r->request_id};
    if (status == 429) headers[n++] = {"Retry-After", "1"};
    char allow[32] = "";
    if (status == 405) {
        static const struct {
            uint32_t bit;
            const char *name;
        } order[] = {{NV_API_GET, "GET"}, {NV_API_POST, "POST"}, {NV_API_PUT, "PUT"}, {NV_API_DELETE, "DELETE"}};
        for (const auto &m : order)
            if (r->resolved.allowed & m.bit) {
                if (allow[0]) strcat(allow, ", ");
                strcat(allow, m.name);
            }
        headers[n++] = {"Allow", allow};
    }
    if (r->close) headers[n++] = {"Connection", "close"};
    for (int i = 0; i < r->added_count; ++i) headers[n++] = {r->added[i].name, r->added[i].value};

    if (r->on_sent) nv_http_request_on_written(http, written_trampoline, r->on_sent);
    r->on_sent = nullptr;
    bool ok = nv_api_response_begin(r->api, conn);
    if (ok) {
        ok = nv_http_send_reply(http, status, headers, n, body, length, r->is_head) == 0;
        nv_api_response_end(r->api, conn);
    }
    if (!ok) {
        nv_http_request_on_written(http, nullptr, nullptr);
        nv_api_close_connection(r->api, conn);
    }
    nv_api_request_drop_added(r);
    r->conn = nullptr;
    r->http = nullptr;
    return Sent::Ok;
}

void give_up(nv_api_request *r)
{
    nv_http_conn *conn = r->conn;
    r->answered = true;
    detach_from_connection(r);
    r->conn = nullptr;
    r->http = nullptr;
    nv_api_close_connection(r->api, conn);
}

bool answer_error(nv_api_request *r, const char *code, const char *message, cJSON *details, bool keep_headers)
{
    if (!r->attached || r->answered) return false;
    const nv_api_error_code *row = nv_api_error_code_find(code);
    Encoded e;
    int rc = row ? encode(r, &e,
                          [&](nv_api_output *b, const char *inst) {
                              return nv_api_json_error(b, r->request_id, inst, code, message ? message : "",
                                                       row->retryable, details);
                          })
                 : EINVAL;
    if (rc != 0) {
        row = nv_api_error_code_find("internal_error");
        keep_headers = false;
        rc = encode(r, &e, [&](nv_api_output *b, const char *inst) {
            return nv_api_json_error(b, r->request_id, inst, "internal_error",
                                     "the error response could not be encoded", false, nullptr);
        });
    }
    Sent sent;
    if (rc != 0) {
        sent = send_response(r, 500, "text/plain", "internal_error\n", 15, false);
    } else {
        sent = send_response(r, row->status, "application/json", e.text, e.length, keep_headers);
        free(e.text);
    }
    if (sent != Sent::NoMemory) return sent == Sent::Ok;
    if (strcmp(code, "busy") != 0 || message == nullptr ||
        strcmp(message, "API transport memory is exhausted") != 0) {
        if (answer_error(r, "busy", "API transport memory is exhausted", nullptr, false)) return true;
    }
    if (r->attached && !r->answered) give_up(r);
    return true;
}

void free_request(nv_api_request *r)
{
    nv_api_request_drop_added(r);
    if (r->stream_timer) event_free(r->stream_timer);
    free(r);
}

void fire_cancel(nv_api_request *r)
{
    void (*on_cancel)(nv_api_request *, void *) = r->hooks.on_cancel;
    void *ctx = r->hooks_context;
    r->hooks = nv_api_request_hooks{};
    r->hooks_context = nullptr;
    if (!r->released && on_cancel) {
        ++r->use_count;
        on_cancel(r, ctx);
        --r->use_count;
    }
    nv_api_request_settle(r);
}

bool can_answer(const nv_api_request *r) { return r && r->attached && !r->answered && !r->streaming; }

} // namespace

void nv_api_request_drop_added(nv_api_request *r)
{
    for (int i = 0; i < r->added_count; ++i) {
        free(r->added[i].name);
        free(r->added[i].value);
    }
    r->added_count = 0;
}

void nv_api_request_settle(nv_api_request *r)
{
    if (r->use_count > 0) return;
    if (r->released) {
        if (r->streaming) {
            nv_api_stream_abort(r);
        } else if (r->attached && !r->answered) {
            ++r->use_count;
            answer_error(r, "internal_error", "the handler finished without a response", nullptr, false);
            --r->use_count;
        }
    }
    if (r->attached) return;
    if (!r->released && r->dispatched) return;
    free_request(r);
}

void nv_api_router_dispatch(nv_api *api, nv_api_request *r, nv_http_request *http, bool pipelined)
{
    nv_http_conn *conn = nv_http_request_conn(http);
    if (!r) {
        r = nv_api_request_create(api, conn, http);
        if (!r) {
            nv_api_close_connection(api, conn);
            return;
        }
        nv_api_request_set_error(r, "internal_error", "request state unavailable");
    }
    r->http = http;
    if (pipelined && !r->error_code) nv_api_request_set_error(r, "invalid_request", "pipelined requests are not supported");
    if (!r->error_code && !nv_api_request_peer_ok(r))
        nv_api_request_set_error(r, "authentication_rejected", "the client certificate is no longer authorized");
    if (r->error_code) {
        ++r->use_count;
        answer_error(r, r->error_code, r->error_message, nullptr, false);
        --r->use_count;
        nv_api_request_settle(r);
        return;
    }
    const nv_api_stored_route *route = r->resolved.route;
    if (!nv_api_work_begin(api, conn, route->timeout_ms)) {
        detach_from_connection(r);
        r->conn = nullptr;
        r->http = nullptr;
        nv_api_request_settle(r);
        return;
    }
    r->headers = nv_http_request_head(http);
    r->body = nv_http_request_body(http, &r->body_length);
    r->dispatched = true;
    ++r->use_count;
    route->handler(r, route->context);
    r->headers = nullptr;
    r->body = nullptr;
    r->body_length = 0;
    --r->use_count;
    nv_api_request_settle(r);
}

void nv_api_router_failed(nv_api *api, nv_http_request *http, int status)
{
    nv_http_conn *conn = nv_http_request_conn(http);
    nv_api_request *r = nv_api_request_create(api, conn, http);
    if (!r) {
        nv_api_close_connection(api, conn);
        return;
    }
    r->close = true;
    ++r->use_count;
    if (status == 413) answer_error(r, "request_too_large", "the request exceeds its size limit", nullptr, false);
    else answer_error(r, "invalid_request", "malformed request line or header section", nullptr, false);
    --r->use_count;
    nv_api_request_settle(r);
}

void nv_api_router_expired(nv_api_request *r)
{
    if (!r->attached || r->answered || !r->dispatched || r->streaming) return;
    ++r->use_count;
    if (!r->released && r->hooks.on_expire) r->hooks.on_expire(r, r->hooks_context);
    if (r->attached && !r->answered) {
        answer_error(r, "deadline_exceeded", "the request did not complete in time", nullptr, false);
        --r->use_count;
        fire_cancel(r);
        return;
    }
    --r->use_count;
    nv_api_request_settle(r);
}

void nv_api_router_detach(nv_api_request *r)
{
    if (r->stream_timer) {
        event_free(r->stream_timer);
        r->stream_timer = nullptr;
    }
    r->streaming = r->write_pending = r->unit_open = false;
    r->wake_at = 0;
    r->http = nullptr;
    r->conn = nullptr;
    r->headers = nullptr;
    r->body = nullptr;
    r->attached = false;
    if (r->dispatched && !r->answered && !r->released) {
        fire_cancel(r);
        return;
    }
    if (r->use_count == 0 && (r->released || !r->dispatched)) free_request(r);
}

/* ---- accessors ---- */

uint32_t nv_api_request_method(const nv_api_request *r) { return r->method; }
const char *nv_api_request_id(const nv_api_request *r) { return r->request_id; }

const char *nv_api_request_param(const nv_api_request *r, const char *name)
{
    for (int i = 0; name && i < r->resolved.param_count; ++i)
        if (strcmp(r->resolved.param_names[i], name) == 0) return r->resolved.param_values[i];
    return nullptr;
}

const char *nv_api_request_query(const nv_api_request *r, const char *name)
{
    for (int i = 0; name && i < r->resolved.query_count; ++i)
        if (strcmp(r->resolved.query_names[i], name) == 0) return r->resolved.query_values[i];
    return nullptr;
}

const char *nv_api_request_header(const nv_api_request *r, const char *name)
{
    if (!r->headers || !name) return nullptr;
    size_t n = strlen(name);
    for (size_t i = 0; i < r->headers->field_count; ++i) {
        const nv_http_field &f = r->headers->fields[i];
        if (f.name_len == n && strncasecmp(f.name, name, n) == 0) return f.value;
    }
    return nullptr;
}

const char *nv_api_request_body(const nv_api_request *r, size_t *length)
{
    if (length) *length = r->body ? r->body_length : 0;
    return r->body;
}

bool nv_api_request_active(const nv_api_request *r) { return r && r->attached && !r->answered; }
nv_api *nv_api_request_loop(const nv_api_request *r) { return r->api; }

bool nv_api_request_authorized(const nv_api_request *r)
{
    return nv_api_request_active(r) && nv_api_request_peer_ok(const_cast<nv_api_request *>(r));
}

void nv_api_request_set_hooks(nv_api_request *r, const nv_api_request_hooks *hooks, void *context)
{
    if (r->released) return;
    r->hooks = hooks ? *hooks : nv_api_request_hooks{};
    r->hooks_context = hooks ? context : nullptr;
}

int nv_api_request_on_sent(nv_api_request *r, nv_api_sent_callback *cb)
{
    if (!cb || !cb->fn) return EINVAL;
    if (!r->attached || r->answered || r->released || r->streaming) return ENOTCONN;
    r->on_sent = cb;
    return 0;
}

void nv_api_request_release(nv_api_request *r)
{
    if (r->released) return;
    r->released = true;
    r->hooks = nv_api_request_hooks{};
    r->hooks_context = nullptr;
    nv_api_request_settle(r);
}

/* ---- answers ---- */

bool nv_api_respond_error(nv_api_request *r, const char *code, const char *message, cJSON *details)
{
    if (!can_answer(r)) return false;
    if (details && !cJSON_IsObject(details)) details = nullptr;
    return answer_error(r, code ? code : "internal_error", message ? message : "", details, true);
}

bool nv_api_respond_failure(nv_api_request *r, const nv_api_failure *f)
{
    if (!can_answer(r)) return false;
    cJSON *details = nullptr;
    if (f && f->reason) {
        details = cJSON_CreateObject();
        if (details) cJSON_AddStringToObject(details, "reason", f->reason);
    }
    bool ok = answer_error(r, f && f->code ? f->code : "internal_error", f && f->message ? f->message : "",
                           details, true);
    cJSON_Delete(details);
    return ok;
}

bool nv_api_respond_json(nv_api_request *r, int status, cJSON *data)
{
    if (!can_answer(r)) return false;
    if (status < 200 || status > 202 || !data)
        return answer_error(r, "internal_error", "invalid success response", nullptr, false);
    Encoded e;
    int rc = encode(r, &e, [&](nv_api_output *b, const char *inst) {
        return nv_api_json_success(b, r->request_id, inst, data);
    });
    if (rc == EMSGSIZE) return answer_error(r, "response_too_large", "the response exceeds the 1 MiB encoded cap", nullptr, false);
    if (rc != 0) return answer_error(r, "internal_error", "the response could not be encoded", nullptr, false);
    Sent sent = send_response(r, status, "application/json", e.text, e.length, true);
    free(e.text);
    if (sent == Sent::NoMemory) return answer_error(r, "busy", "API transport memory is exhausted", nullptr, false);
    return sent == Sent::Ok;
}

bool nv_api_respond_bytes(nv_api_request *r, int status, const char *content_type, const void *data, size_t length)
{
    if (!can_answer(r)) return false;
    bool type_ok = content_type && content_type[0];
    for (const char *p = content_type; type_ok && *p; ++p)
        type_ok = (*p == '\t' || static_cast<unsigned char>(*p) >= 0x20) && *p != 0x7F;
    if (status < 200 || status > 299 || !type_ok || (length && !data))
        return answer_error(r, "internal_error", "invalid response", nullptr, false);
    if (length > kLarge) return answer_error(r, "response_too_large", "the response exceeds the 1 MiB cap", nullptr, false);
    Sent sent = send_response(r, status, content_type, static_cast<const char *>(data), length, true);
    if (sent == Sent::NoMemory) return answer_error(r, "busy", "API transport memory is exhausted", nullptr, false);
    return sent == Sent::Ok;
}

int nv_api_response_header(nv_api_request *r, const char *name, const char *value)
{
    if (!r->attached || r->answered) return ENOTCONN;
    if (r->streaming) return EALREADY;
    static const char *const reserved[] = {"Content-Type", "Content-Length", "Transfer-Encoding", "Cache-Control",
                                           "X-Request-ID", "Connection", "Date", "Allow", "Retry-After", "Upgrade"};
    if (!name || !name[0] || !value) return EINVAL;
    for (const char *p = name; *p; ++p)
        if (!(((*p | 0x20) >= 'a' && (*p | 0x20) <= 'z') || (*p >= '0' && *p <= '9') ||
              strchr("!#$%&'*+-.^_`|~", *p)))
            return EINVAL;
    size_t vn = 0;
    for (const char *p = value; *p; ++p, ++vn)
        if ((static_cast<unsigned char>(*p) < 0x20 && *p != '\t') || *p == 0x7F) return EINVAL;
    if (vn > 1024) return EINVAL;
    for (const char *res : reserved)
        if (strcasecmp(res, name) == 0) return EINVAL;
    if (r->added_count == 8) return ENOSPC;
    char *n = strdup(name), *v = strdup(value);
    if (!n || !v) {
        free(n);
        free(v);
        return ENOMEM;
    }
    r->added[r->added_count++] = nv_api_added_header{n, v};
    return 0;
}
