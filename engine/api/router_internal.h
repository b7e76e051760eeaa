/* Registry records, the request state and the pure request-rule readers behind the router. */
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "api/api_envelope.h"
#include "api/api_router.h"
#include "api/http_head.h"
#include "api/http_server.h"

struct event;

struct nv_api_segment {
    char text[NV_API_NAME_MAX + 1];
    bool parameter;
};

struct nv_api_stored_route {
    uint32_t method;
    int body_kind;
    uint32_t body_limit;
    uint32_t timeout_ms;
    nv_api_handler handler;
    void *context;
    nv_api_segment segments[NV_API_MAX_SEGMENTS];
    int segment_count;
    int param_count;
    char query[NV_API_MAX_QUERY][NV_API_NAME_MAX + 1];
    int query_count;
};

struct nv_api_registry {
    pthread_mutex_t mutex;
    nv_api_stored_route routes[NV_API_MAX_ROUTES];
    int count;
    bool sealed;
};

/* The engine's one registry, and the same rules on any registry. */
nv_api_registry *nv_api_registry_global(void);
int nv_api_registry_add(nv_api_registry *registry, const nv_api_route *route);
void nv_api_registry_seal(nv_api_registry *registry);

/* Result of a rule: none, or the code and message of the first refusal. */
struct nv_api_refusal {
    const char *code;
    const char *message;
};

struct nv_api_resolved {
    const nv_api_stored_route *route;
    uint32_t allowed;
    int param_count;
    const char *param_names[NV_API_MAX_PARAMS];
    char *param_values[NV_API_MAX_PARAMS];
    int query_count;
    char query_names[NV_API_MAX_QUERY][NV_API_NAME_MAX + 1];
    char *query_values[NV_API_MAX_QUERY];
    char storage[NV_API_TARGET_MAX * 2 + 64];
};

/* Resolves a target against the registry for a method (0 for HEAD and other methods). */
nv_api_refusal nv_api_resolve_target(const nv_api_registry *registry, uint32_t method, const char *target,
                                     size_t length, nv_api_resolved *out);

struct nv_api_authority {
    uint32_t port;
    bool has_name;
    char name[254];
    int family; /* 0 for a name, AF_INET or AF_INET6 */
    unsigned char address[16];
};

bool nv_api_parse_authority(const char *text, size_t length, nv_api_authority *out);
/* Content-Type against an expected media type; charset_ok allows one charset=utf-8 parameter. */
bool nv_api_media_type_is(const char *value, size_t length, const char *expected, bool charset_ok);

struct nv_api_added_header {
    char *name;
    char *value;
};

struct nv_api_request {
    nv_api *api;
    nv_http_conn *conn;
    nv_http_request *http;
    uint32_t method;
    bool is_head;
    int local; /* 1 local socket, 0 TCP */
    void *tls;
    char request_id[NV_API_REQUEST_ID_MAX + 1];
    bool id_refused;
    const char *error_code;
    const char *error_message;
    char error_text[96];
    bool close;
    nv_api_resolved resolved;

    bool attached, dispatched, answered, released;
    int use_count;
    nv_api_request_hooks hooks;
    void *hooks_context;
    nv_api_added_header added[8];
    int added_count;
    nv_api_sent_callback *on_sent;

    bool streaming, write_pending, unit_open;
    event *stream_timer;
    nv_api_stream_hooks stream_hooks;
    void *stream_context;
    uint64_t next_auth_check, wake_at;

    const nv_http_head *headers;
    const char *body;
    size_t body_length;
};

/* Creates the state with method and request identifier (header stage step 1). */
nv_api_request *nv_api_request_create(nv_api *api, nv_http_conn *conn, nv_http_request *http);
void nv_api_request_set_error(nv_api_request *request, const char *code, const char *message);
void nv_api_request_settle(nv_api_request *request);
/* Re-reads the listener side; false when the peer is no longer admitted. */
bool nv_api_request_peer_ok(nv_api_request *request);
void nv_api_request_drop_added(nv_api_request *request);
