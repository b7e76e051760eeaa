/* The seven points at which the HTTP server calls the transport (all on the loop thread). */
#pragma once

struct nv_http_conn;

int nv_exp_accept(int fd);
bool nv_exp_unix(void);
void nv_exp_connection(nv_http_conn *conn, int fd);
void nv_exp_accept_done(int fd);
void nv_exp_request(nv_http_conn *conn);
void nv_exp_headers(nv_http_conn *conn);
void nv_exp_free(nv_http_conn *conn);

/* A TLS connection's handshake has finished. */
void nv_exp_handshake_done(nv_http_conn *conn);

/* Not a hook of its own: the server reports a chunk of a stream written out. */
void nv_exp_chunk_drained(nv_http_conn *conn);
