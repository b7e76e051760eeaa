/* Transport operations on the loop thread: limits, phases, deadlines and the memory budget. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "api/api_loop.h"

struct nv_http_server;
struct nv_http_conn;
struct nv_api_request;

void nv_api_configure_http(nv_api *api, nv_http_server *server);
int nv_api_set_limits(nv_api *api, const nv_api_limits *limits);
nv_api_limits nv_api_get_limits(nv_api *api);

bool nv_api_work_begin(nv_api *api, nv_http_conn *conn, uint32_t timeout_ms);
bool nv_api_reserve_body(nv_api *api, nv_http_conn *conn, uint64_t bytes);
bool nv_api_reserve_output(nv_api *api, nv_http_conn *conn, uint64_t bytes);
void nv_api_unlink_request(nv_api *api, nv_http_conn *conn);
bool nv_api_response_begin(nv_api *api, nv_http_conn *conn);
void nv_api_response_end(nv_api *api, nv_http_conn *conn);
bool nv_api_stream_begin(nv_api *api, nv_http_conn *conn);
int nv_api_stream_send(nv_api *api, nv_api_request *request, const char *data, size_t length);
void nv_api_close_connection(nv_api *api, nv_http_conn *conn);
void nv_api_close_clients(nv_api *api, bool local);
/* Frees every connection at once, requests and streams included; for the loop's last step. */
void nv_api_free_connections(nv_api *api);
uint64_t nv_api_now_ms(void);

uint64_t nv_api_connection_count(nv_api *api);
int nv_api_accepting_fd(nv_api *api);
bool nv_api_transport_reserve(nv_api *api, uint64_t bytes);
void nv_api_transport_release(nv_api *api, uint64_t bytes);
uint64_t nv_api_transport_used(nv_api *api);
bool nv_api_stream_idle(nv_api *api, nv_http_conn *conn);
bool nv_api_request_ready(nv_api *api, nv_http_conn *conn, bool long_wait);
bool nv_api_tls_ready(nv_api *api, void *session);
bool nv_api_tls_ready_fd(nv_api *api, int fd);
/* The connection's TLS session, or null. */
void *nv_api_conn_tls(nv_api *api, nv_http_conn *conn);
/* Whether a TLS session's client certificate is authorised. */
bool nv_api_tls_authorized(void *session);
/* The connection's address family (AF_UNIX, AF_INET, AF_INET6), or -1. */
int nv_api_conn_family(nv_api *api, nv_http_conn *conn);
