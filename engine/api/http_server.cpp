#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <unistd.h>

#include "api/http_server.h"
#include "api/transport_hooks.h"

namespace {

enum class State { ReadHead, ReadBody, Handling, Writing, Streaming };

bool ieq(const char *a, size_t n, const char *b)
{
    return strlen(b) == n && strncasecmp(a, b, n) == 0;
}

} // namespace

struct nv_http_server {
    event_base *base;
    std::vector<evconnlistener *> listeners;
    size_t max_header = 8192;
    size_t max_body = 2097152;
    nv_http_request_cb cb = nullptr;
    void *argument = nullptr;
    nv_http_conn_factory factory = nullptr;
    void *factory_argument = nullptr;
};

struct nv_http_request {
    nv_http_conn *conn = nullptr;
    char *raw = nullptr;
    nv_http_head head{};
    int failure = 0;
    size_t body_size = 0;
    char *body = nullptr;
    size_t body_len = 0;
    bool is_head = false;
    bool client_close = false;
    void (*written)(void *) = nullptr;
    void *written_argument = nullptr;
};

struct nv_http_conn {
    nv_http_server *server;
    bufferevent *bev = nullptr;
    int fd = -1;
    State state = State::ReadHead;
    nv_http_request *req = nullptr;
    void *user = nullptr;
    bool close_after = false;
    bool peer_eof = false;
    bool chunk_pending = false;
    bool freeing = false;
};

namespace {

void free_request(nv_http_request *r)
{
    if (!r) return;
    free(r->raw);
    free(r->body);
    delete r;
}

void process_input(nv_http_conn *c);

void start_request(nv_http_conn *c)
{
    free_request(c->req);
    c->req = new nv_http_request;
    c->req->conn = c;
    c->state = State::ReadHead;
    c->close_after = false;
    nv_exp_request(c);
}

void hand_over(nv_http_conn *c)
{
    c->state = State::Handling;
    c->server->cb(c->req, c->server->argument);
}

/* The client asked to close after this answer: Connection: close, or HTTP/1.0 without keep-alive. */
bool wants_close(const nv_http_head &h)
{
    bool keep = h.major == 1 && h.minor >= 1;
    for (size_t i = 0; i < h.field_count; ++i) {
        const nv_http_field &f = h.fields[i];
        if (!ieq(f.name, f.name_len, "Connection")) continue;
        if (ieq(f.value, f.value_len, "close")) keep = false;
        else if (ieq(f.value, f.value_len, "keep-alive")) keep = true;
    }
    return !keep;
}

void process_input(nv_http_conn *c)
{
    evbuffer *in = bufferevent_get_input(c->bev);
    nv_http_request *r = c->req;
    if (c->state == State::ReadHead) {
        size_t len = evbuffer_get_length(in);
        if (len == 0) return;
        size_t want = len < c->server->max_header ? len : c->server->max_header;
        const char *p = reinterpret_cast<const char *>(evbuffer_pullup(in, ssize_t(want)));
        int rc = nv_http_parse_head(p, want, c->server->max_header, &r->head);
        if (rc == NV_HTTP_HEAD_MORE) return;
        if (rc != NV_HTTP_HEAD_DONE) {
            r->failure = rc == NV_HTTP_HEAD_TOO_LARGE ? 413 : 400;
            hand_over(c);
            return;
        }
        size_t n = r->head.length;
        r->raw = static_cast<char *>(malloc(n));
        if (!r->raw) {
            r->failure = 400;
            hand_over(c);
            return;
        }
        memcpy(r->raw, p, n);
        evbuffer_drain(in, n);
        nv_http_parse_head(r->raw, n, n + 1, &r->head);
        /* The copy is ours: end each name and value in place (the byte after each is a
         * separator already read), so handlers get plain texts. */
        for (size_t i = 0; i < r->head.field_count; ++i) {
            nv_http_field &f = r->head.fields[i];
            const_cast<char *>(f.name)[f.name_len] = '\0';
            const_cast<char *>(f.value)[f.value_len] = '\0';
        }
        r->is_head = ieq(r->head.method, r->head.method_len, "HEAD");
        r->client_close = wants_close(r->head);
        r->body_size = 0;
        nv_exp_headers(c);
        if (r->body_size > c->server->max_body) r->body_size = 0;
        c->state = State::ReadBody;
    }
    if (c->state == State::ReadBody) {
        if (evbuffer_get_length(in) < r->body_size) return;
        if (r->body_size > 0) {
            r->body = static_cast<char *>(malloc(r->body_size));
            if (!r->body) {
                r->failure = 400;
                hand_over(c);
                return;
            }
            evbuffer_remove(in, r->body, r->body_size);
            r->body_len = r->body_size;
        }
        hand_over(c);
    }
}

void read_cb(bufferevent *, void *arg)
{
    auto *c = static_cast<nv_http_conn *>(arg);
    if (c->state == State::ReadHead || c->state == State::ReadBody) process_input(c);
}

void finish_answer(nv_http_conn *c)
{
    if (c->req && c->req->written) {
        void (*fn)(void *) = c->req->written;
        c->req->written = nullptr;
        fn(c->req->written_argument);
    }
    if (c->close_after || c->peer_eof) {
        nv_http_conn_free(c);
        return;
    }
    start_request(c);
}

void write_cb(bufferevent *, void *arg)
{
    auto *c = static_cast<nv_http_conn *>(arg);
    if (c->chunk_pending) {
        c->chunk_pending = false;
        nv_exp_chunk_drained(c);
        return;
    }
    if (c->state == State::Writing) finish_answer(c);
}

void event_cb(bufferevent *, short events, void *arg)
{
    auto *c = static_cast<nv_http_conn *>(arg);
    if (events & BEV_EVENT_CONNECTED) {
        nv_exp_handshake_done(c);
        return;
    }
    if (events & BEV_EVENT_EOF) {
        c->peer_eof = true;
        /* A half-closed client still gets the answer to a complete request; EOF inside a
         * head or body, or between requests, ends the connection without one. */
        if (c->state == State::ReadHead || c->state == State::ReadBody) {
            nv_http_conn_free(c);
            return;
        }
        bufferevent_disable(c->bev, EV_READ);
        return;
    }
    if (events & (BEV_EVENT_ERROR | BEV_EVENT_TIMEOUT)) nv_http_conn_free(c);
}

void accept_cb(evconnlistener *, evutil_socket_t fd, sockaddr *, int, void *arg)
{
    auto *server = static_cast<nv_http_server *>(arg);
    if (nv_exp_accept(fd) < 0) {
        close(fd);
        return;
    }
    (void)nv_exp_unix(); /* peers are never named by address: nothing to look up */
    bufferevent *bev = server->factory ? server->factory(server->base, fd, server->factory_argument)
                                       : bufferevent_socket_new(server->base, fd, BEV_OPT_CLOSE_ON_FREE);
    if (!bev) {
        nv_exp_accept_done(fd);
        close(fd);
        return;
    }
    auto *c = new nv_http_conn{server};
    c->bev = bev;
    c->fd = fd;
    nv_exp_connection(c, fd);
    bufferevent_setcb(bev, read_cb, write_cb, event_cb, c);
    bufferevent_enable(bev, EV_READ | EV_WRITE);
    start_request(c);
    nv_exp_accept_done(fd);
}

bool append_head(evbuffer *b, int status, const nv_http_header *headers, size_t count)
{
    if (evbuffer_add_printf(b, "HTTP/1.1 %d %s\r\n", status, nv_http_reason(status)) < 0) return false;
    for (size_t i = 0; i < count; ++i)
        if (evbuffer_add_printf(b, "%s: %s\r\n", headers[i].name, headers[i].value) < 0) return false;
    return true;
}

bool has_connection_close(const nv_http_header *headers, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (strcasecmp(headers[i].name, "Connection") == 0 && strcasecmp(headers[i].value, "close") == 0)
            return true;
    return false;
}

bool has_header(const nv_http_header *headers, size_t count, const char *name)
{
    for (size_t i = 0; i < count; ++i)
        if (strcasecmp(headers[i].name, name) == 0) return true;
    return false;
}

} // namespace

nv_http_server *nv_http_server_new(event_base *base)
{
    auto *s = new (std::nothrow) nv_http_server;
    if (s) s->base = base;
    return s;
}

void nv_http_server_free(nv_http_server *server)
{
    if (!server) return;
    for (evconnlistener *l : server->listeners) evconnlistener_free(l);
    delete server;
}

int nv_http_server_listen_fd(nv_http_server *server, int fd)
{
    evconnlistener *l = evconnlistener_new(server->base, accept_cb, server,
                                           LEV_OPT_CLOSE_ON_FREE | LEV_OPT_CLOSE_ON_EXEC, 0, fd);
    if (!l) return errno ? errno : ENOMEM;
    server->listeners.push_back(l);
    return 0;
}

nv_http_bound *nv_http_server_bind(nv_http_server *server, int fd)
{
    evconnlistener *l = evconnlistener_new(server->base, accept_cb, server,
                                           LEV_OPT_CLOSE_ON_EXEC | LEV_OPT_DISABLED, 0, fd);
    if (!l) {
        if (!errno) errno = ENOMEM;
        return nullptr;
    }
    server->listeners.push_back(l);
    return reinterpret_cast<nv_http_bound *>(l);
}

void nv_http_server_unbind(nv_http_server *server, nv_http_bound *bound)
{
    auto *l = reinterpret_cast<evconnlistener *>(bound);
    for (auto it = server->listeners.begin(); it != server->listeners.end(); ++it)
        if (*it == l) {
            server->listeners.erase(it);
            evconnlistener_free(l);
            return;
        }
}

int nv_http_bound_enable(nv_http_bound *bound)
{
    return evconnlistener_enable(reinterpret_cast<evconnlistener *>(bound)) == 0 ? 0 : -1;
}

int nv_http_bound_disable(nv_http_bound *bound)
{
    return evconnlistener_disable(reinterpret_cast<evconnlistener *>(bound)) == 0 ? 0 : -1;
}

void nv_http_server_set_conn_factory(nv_http_server *server, nv_http_conn_factory factory, void *argument)
{
    server->factory = factory;
    server->factory_argument = argument;
}

void nv_http_server_set_limits(nv_http_server *server, size_t max_header_bytes, size_t max_body_bytes)
{
    server->max_header = max_header_bytes;
    server->max_body = max_body_bytes;
}

void nv_http_server_set_timeouts_off(nv_http_server *) {}

void nv_http_server_set_callback(nv_http_server *server, nv_http_request_cb cb, void *argument)
{
    server->cb = cb;
    server->argument = argument;
}

nv_http_request_cb nv_http_server_callback(const nv_http_server *server) { return server->cb; }

const nv_http_head *nv_http_request_head(const nv_http_request *r) { return &r->head; }
int nv_http_request_failure(const nv_http_request *r) { return r->failure; }
const char *nv_http_request_body(const nv_http_request *r, size_t *length)
{
    *length = r->body_len;
    return r->body ? r->body : "";
}
nv_http_conn *nv_http_request_conn(const nv_http_request *r) { return r->conn; }
void nv_http_request_on_written(nv_http_request *r, void (*fn)(void *), void *argument)
{
    r->written = fn;
    r->written_argument = argument;
}
void nv_http_request_set_body_size(nv_http_request *r, size_t size) { r->body_size = size; }
bool nv_http_request_is_head_method(const nv_http_request *r) { return r->is_head; }

int nv_http_conn_fd(const nv_http_conn *c) { return c->fd; }
nv_http_server *nv_http_conn_server(const nv_http_conn *c) { return c->server; }
evbuffer *nv_http_conn_input(nv_http_conn *c) { return bufferevent_get_input(c->bev); }
evbuffer *nv_http_conn_output(nv_http_conn *c) { return bufferevent_get_output(c->bev); }
nv_http_request *nv_http_conn_request(const nv_http_conn *c) { return c->req; }
void *nv_http_conn_tls(const nv_http_conn *c) { return bufferevent_openssl_get_ssl(c->bev); }
void nv_http_conn_set_user(nv_http_conn *c, void *user) { c->user = user; }
void *nv_http_conn_user(const nv_http_conn *c) { return c->user; }

void nv_http_conn_free(nv_http_conn *c)
{
    if (c->freeing) return;
    c->freeing = true;
    nv_exp_free(c);
    bufferevent_free(c->bev);
    free_request(c->req);
    delete c;
}

int nv_http_send_reply(nv_http_request *r, int status, const nv_http_header *headers, size_t count,
                       const char *body, size_t length, bool no_body)
{
    nv_http_conn *c = r->conn;
    evbuffer *b = evbuffer_new();
    if (!b) return ENOMEM;
    bool close = has_connection_close(headers, count) || r->client_close || c->peer_eof;
    bool ok = append_head(b, status, headers, count) &&
              (!r->client_close || has_header(headers, count, "Connection") ||
               evbuffer_add(b, "Connection: close\r\n", 19) == 0) &&
              evbuffer_add_printf(b, "Content-Length: %zu\r\n\r\n", length) >= 0 &&
              (no_body || length == 0 || evbuffer_add(b, body, length) == 0) &&
              evbuffer_add_buffer(bufferevent_get_output(c->bev), b) == 0;
    evbuffer_free(b);
    if (!ok) return ENOMEM;
    c->close_after = close;
    c->state = State::Writing;
    return 0;
}

int nv_http_send_chunked_start(nv_http_request *r, int status, const nv_http_header *headers,
                               size_t count)
{
    nv_http_conn *c = r->conn;
    evbuffer *b = evbuffer_new();
    if (!b) return ENOMEM;
    bool ok = append_head(b, status, headers, count) &&
              evbuffer_add(b, "Transfer-Encoding: chunked\r\n\r\n", 30) == 0 &&
              evbuffer_add_buffer(bufferevent_get_output(c->bev), b) == 0;
    evbuffer_free(b);
    if (!ok) return ENOMEM;
    c->close_after = has_connection_close(headers, count) || r->client_close;
    c->state = State::Streaming;
    return 0;
}

int nv_http_send_chunk(nv_http_conn *c, const char *data, size_t length)
{
    evbuffer *b = evbuffer_new();
    if (!b) return ENOMEM;
    bool ok = evbuffer_add_printf(b, "%zx\r\n", length) >= 0 && evbuffer_add(b, data, length) == 0 &&
              evbuffer_add(b, "\r\n", 2) == 0 &&
              evbuffer_add_buffer(bufferevent_get_output(c->bev), b) == 0;
    evbuffer_free(b);
    if (!ok) return ENOMEM;
    c->chunk_pending = true;
    return 0;
}

int nv_http_send_chunked_end(nv_http_conn *c, bool close_after)
{
    if (evbuffer_add(bufferevent_get_output(c->bev), "0\r\n\r\n", 5) != 0) return ENOMEM;
    c->chunk_pending = false;
    c->close_after = c->close_after || close_after;
    c->state = State::Writing;
    return 0;
}

const char *nv_http_reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return status >= 200 && status < 300 ? "OK" : "Error";
    }
}
