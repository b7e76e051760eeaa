/* The API's event-loop thread, its post queue, and the transport limits it starts with. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "api/api_c.h"

NV_API_C_BEGIN

struct event_base;
typedef struct nv_api nv_api;

typedef struct nv_api_limits {
    uint64_t max_connections;
    uint64_t max_header_bytes;
    uint64_t max_body_bytes;
    uint64_t max_pending_output_bytes;
    uint32_t header_ms;
    uint32_t output_stall_ms;
} nv_api_limits;

typedef struct nv_api_callbacks {
    int (*setup)(nv_api *api, void *argument);
    void (*cleanup)(nv_api *api, void *argument);
    bool (*admit)(nv_api *api, int fd, int family, void *argument);
    void *argument;
} nv_api_callbacks;

typedef void (*nv_api_post_fn)(nv_api *api, void *argument);

#define NV_API_POST_SLOTS 9

nv_api *nv_api_start(const nv_api_limits *limits, const nv_api_callbacks *callbacks);
bool nv_api_on_loop(const nv_api *api);
struct event_base *nv_api_event_base(nv_api *api);
int nv_api_post(nv_api *api, nv_api_post_fn fn, void *argument);
int nv_api_post_wait(nv_api *api, nv_api_post_fn fn, void *argument);
int nv_api_error(nv_api *api);
void nv_api_stop(nv_api *api);

void nv_api_limits_default(nv_api_limits *out);
bool nv_api_limits_valid(const nv_api_limits *limits);

NV_API_C_END
