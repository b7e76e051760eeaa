/* The API's compact HTTP/1.1 server on libevent: accepts on existing listening sockets, reads
 * one request at a time with the pure head parser, and calls the transport's connection hooks
 * (transport_hooks.h) at the points of a connection's life that they name. */
#pragma once

#include <stddef.h>

#include "api/http_head.h"

struct event_base;
struct evbuffer;
struct bufferevent;
struct nv_http_server;
struct nv_http_conn;
struct nv_http_request;
struct nv_http_bound;

typedef void (*nv_http_request_cb)(nv_http_request *request, void *argument);

struct nv_http_header {
    const char *name;
    const char *value;
};

nv_http_server *nv_http_server_new(event_base *base);
void nv_http_server_free(nv_http_server *server);
/* Serves the listening socket (which the server then owns); 0 or an errno value. */
int nv_http_server_listen_fd(nv_http_server *server, int fd);
/* A listener on a socket the caller keeps (never closed here), created not accepting; null with
 * errno when it cannot be made. */
nv_http_bound *nv_http_server_bind(nv_http_server *server, int fd);
/* Frees the listener (the socket stays open). */
void nv_http_server_unbind(nv_http_server *server, nv_http_bound *bound);
/* 0, or -1 when the listener cannot start or stop accepting. */
int nv_http_bound_enable(nv_http_bound *bound);
int nv_http_bound_disable(nv_http_bound *bound);
/* Makes each accepted socket's buffered event (owning the socket); null refuses the connection. */
typedef bufferevent *(*nv_http_conn_factory)(event_base *base, int fd, void *argument);
void nv_http_server_set_conn_factory(nv_http_server *server, nv_http_conn_factory factory, void *argument);
void nv_http_server_set_limits(nv_http_server *server, size_t max_header_bytes, size_t max_body_bytes);
void nv_http_server_set_timeouts_off(nv_http_server *server);
void nv_http_server_set_callback(nv_http_server *server, nv_http_request_cb cb, void *argument);
nv_http_request_cb nv_http_server_callback(const nv_http_server *server);

/* The request being read or answered on a connection. */
const nv_http_head *nv_http_request_head(const nv_http_request *request);
int nv_http_request_failure(const nv_http_request *request); /* 0, 400 or 413 */
const char *nv_http_request_body(const nv_http_request *request, size_t *length);
nv_http_conn *nv_http_request_conn(const nv_http_request *request);
/* Body bytes to read after the head; 0 suppresses the body. */
void nv_http_request_set_body_size(nv_http_request *request, size_t size);
bool nv_http_request_is_head_method(const nv_http_request *request);
/* Called once the answer to this request has been written out completely. */
void nv_http_request_on_written(nv_http_request *request, void (*fn)(void *argument), void *argument);

int nv_http_conn_fd(const nv_http_conn *conn);
nv_http_server *nv_http_conn_server(const nv_http_conn *conn);
evbuffer *nv_http_conn_input(nv_http_conn *conn);
evbuffer *nv_http_conn_output(nv_http_conn *conn);
nv_http_request *nv_http_conn_request(const nv_http_conn *conn);
/* The connection's TLS session, or null on a plain connection. */
void *nv_http_conn_tls(const nv_http_conn *conn);
void nv_http_conn_set_user(nv_http_conn *conn, void *user);
void *nv_http_conn_user(const nv_http_conn *conn);
/* Frees the connection now (the free hook runs first). */
void nv_http_conn_free(nv_http_conn *conn);

/* A complete answer with Content-Length; no_body leaves the body out (HEAD). 0 or ENOMEM. */
int nv_http_send_reply(nv_http_request *request, int status, const nv_http_header *headers,
                       size_t count, const char *body, size_t length, bool no_body);
/* A chunked answer: the head, then chunks (each reports its drain to the transport), then the end. */
int nv_http_send_chunked_start(nv_http_request *request, int status, const nv_http_header *headers,
                               size_t count);
int nv_http_send_chunk(nv_http_conn *conn, const char *data, size_t length);
int nv_http_send_chunked_end(nv_http_conn *conn, bool close_after);

const char *nv_http_reason(int status);
