/* The engine socket client: trust checks of the engine's Unix-domain socket, one strictly framed
 * HTTP/1.1 request per connection, and a bounded, strictly checked answer. Plain C; every call
 * blocks its thread until it succeeds, fails or its time-out passes. A failure returns a negative
 * code and leaves one message line in the caller's buffer (err, err_size). */
#ifndef NV_APP_API_H
#define NV_APP_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NV_APP_API_OK 0
#define NV_APP_API_UNTRUSTED (-1)
#define NV_APP_API_UNAVAILABLE (-2)
#define NV_APP_API_IO (-3)
#define NV_APP_API_TIMEOUT (-4)
#define NV_APP_API_MALFORMED (-5)
#define NV_APP_API_TOO_LARGE (-6)
#define NV_APP_API_INVALID (-7)
#define NV_APP_API_NO_MEMORY (-8)

/* Further results of the streamed body reader. */
#define NV_APP_API_END 1
#define NV_APP_API_IDLE 2

typedef struct nv_app_api_conn nv_app_api_conn;

/* Checks the path and its directories, connects and checks the peer. Returns a fresh record or
 * null; status_out (optional) receives 0 or the failure's code. */
nv_app_api_conn *nv_app_api_connect(const char *socket_path, uint32_t service_uid, int32_t timeout_ms,
                                    int32_t *status_out, char *err, size_t err_size);
/* The same, with abort_fd (an eventfd or pipe end, or -1) ending the wait between connect attempts
 * on a full backlog once it turns readable: "connect to <path>: Operation canceled" (-2). */
nv_app_api_conn *nv_app_api_connect_abortable(const char *socket_path, uint32_t service_uid, int32_t timeout_ms,
                                              int abort_fd, int32_t *status_out, char *err, size_t err_size);
int32_t nv_app_api_check_socket_path(const char *socket_path, uint32_t service_uid, char *err, size_t err_size);
int32_t nv_app_api_verify_peer(int socket, uint32_t service_uid, char *err, size_t err_size);
/* Shuts the socket down in both directions; safe from another thread while a call blocks. */
int32_t nv_app_api_abort(nv_app_api_conn *conn);
void nv_app_api_close(nv_app_api_conn *conn);

/* headers: lines "Name: value" separated by LF, or null. */
int32_t nv_app_api_send(nv_app_api_conn *conn, const char *method, const char *target, const char *headers,
                        const void *body, size_t body_len, int32_t has_body, int32_t timeout_ms, char *err,
                        size_t err_size);
int32_t nv_app_api_read_head(nv_app_api_conn *conn, int32_t timeout_ms, char *err, size_t err_size);
int32_t nv_app_api_status(const nv_app_api_conn *conn);
size_t nv_app_api_header_count(const nv_app_api_conn *conn);
const char *nv_app_api_header_name(const nv_app_api_conn *conn, size_t index);
const char *nv_app_api_header_value(const nv_app_api_conn *conn, size_t index);
/* On success *out_data is a heap buffer (never null) the caller releases with free(). */
int32_t nv_app_api_read_body(nv_app_api_conn *conn, size_t max_bytes, int32_t timeout_ms, void **out_data,
                             size_t *out_len, char *err, size_t err_size);
/* 0 with at least one byte in dest, NV_APP_API_END, NV_APP_API_IDLE, or a negative code. */
int32_t nv_app_api_read_stream(nv_app_api_conn *conn, void *dest, size_t capacity, size_t *out_len, int32_t timeout_ms,
                               char *err, size_t err_size);

#ifdef __cplusplus
}
#endif

#endif
