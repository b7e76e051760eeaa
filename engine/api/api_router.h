/* Route registry, request rules, dispatch, responses and streams of the engine's API. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <cjson/cJSON.h>

#include "api/api_c.h"
#include "api/api_loop.h"

struct nv_http_conn;
struct nv_http_request;

NV_API_C_BEGIN

enum { NV_API_GET = 1, NV_API_POST = 2, NV_API_PUT = 4, NV_API_DELETE = 8 };
enum { NV_API_BODY_NONE = 0, NV_API_BODY_JSON = 1, NV_API_BODY_OCTETS = 2 };

#define NV_API_MAX_ROUTES 64
#define NV_API_MAX_SEGMENTS 8
#define NV_API_MAX_PARAMS 4
#define NV_API_MAX_QUERY 8
#define NV_API_NAME_MAX 31
#define NV_API_TARGET_MAX 2048

typedef struct nv_api_request nv_api_request;
typedef void (*nv_api_handler)(nv_api_request *request, void *context);

typedef struct nv_api_route {
    uint32_t method;
    const char *path;
    int body_kind;
    uint32_t body_limit;
    const char *const *query_names;
    uint32_t timeout_ms;
    nv_api_handler handler;
    void *context;
} nv_api_route;

typedef struct nv_api_request_hooks {
    void (*on_expire)(nv_api_request *request, void *context);
    void (*on_cancel)(nv_api_request *request, void *context);
} nv_api_request_hooks;

typedef struct nv_api_stream_hooks {
    void (*on_drained)(nv_api_request *request, void *context);
    void (*on_wake)(nv_api_request *request, void *context);
    void (*on_error)(nv_api_request *request, const char *code, void *context);
} nv_api_stream_hooks;

typedef struct nv_api_failure {
    const char *code;
    const char *message;
    const char *reason;
} nv_api_failure;

typedef struct nv_api_sent_callback nv_api_sent_callback;
struct nv_api_sent_callback {
    void (*fn)(void *context, nv_api_sent_callback *record);
    void *context;
};

typedef struct nv_api_chunk {
    const void *data;
    size_t length;
} nv_api_chunk;

/* Registry (process-wide). */
int nv_api_route_register(const nv_api_route *route);
void nv_api_router_seal(void);

/* Called by the transport on the loop thread. */
nv_api_request *nv_api_router_head(nv_api *api, struct nv_http_conn *conn, struct nv_http_request *http,
                                   int major, int minor, size_t *body_size);
void nv_api_router_dispatch(nv_api *api, nv_api_request *request, struct nv_http_request *http,
                            bool pipelined);
void nv_api_router_failed(nv_api *api, struct nv_http_request *http, int status);
void nv_api_router_expired(nv_api_request *request);
void nv_api_router_detach(nv_api_request *request);
void nv_api_router_drained(nv_api_request *request);

/* Request accessors for handlers and completions. */
uint32_t nv_api_request_method(const nv_api_request *request);
const char *nv_api_request_id(const nv_api_request *request);
const char *nv_api_request_param(const nv_api_request *request, const char *name);
const char *nv_api_request_query(const nv_api_request *request, const char *name);
const char *nv_api_request_header(const nv_api_request *request, const char *name);
const char *nv_api_request_body(const nv_api_request *request, size_t *length);
bool nv_api_request_active(const nv_api_request *request);
nv_api *nv_api_request_loop(const nv_api_request *request);
bool nv_api_request_authorized(const nv_api_request *request);
void nv_api_request_set_hooks(nv_api_request *request, const nv_api_request_hooks *hooks, void *context);
int nv_api_request_on_sent(nv_api_request *request, nv_api_sent_callback *callback);
void nv_api_request_release(nv_api_request *request);

/* Answers. */
bool nv_api_respond_json(nv_api_request *request, int status, cJSON *data);
bool nv_api_respond_bytes(nv_api_request *request, int status, const char *content_type, const void *data,
                          size_t length);
bool nv_api_respond_error(nv_api_request *request, const char *code, const char *message, cJSON *details);
bool nv_api_respond_failure(nv_api_request *request, const nv_api_failure *failure);
int nv_api_response_header(nv_api_request *request, const char *name, const char *value);

/* Streams. */
bool nv_api_respond_stream(nv_api_request *request, int status, const char *content_type, int close_after,
                           const nv_api_stream_hooks *hooks, void *context);
int nv_api_stream_write(nv_api_request *request, const nv_api_chunk *chunks, size_t count);
bool nv_api_stream_pending(const nv_api_request *request);
void nv_api_stream_wake(nv_api_request *request, uint32_t delay_ms);
bool nv_api_stream_open(const nv_api_request *request);
bool nv_api_stream_unit_begin(nv_api_request *request);
void nv_api_stream_unit_end(nv_api_request *request);
bool nv_api_stream_end(nv_api_request *request);
void nv_api_stream_abort(nv_api_request *request);

NV_API_C_END
