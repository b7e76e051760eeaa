/* Server-sent events over the router's streaming answer: framing, heartbeats, the closing
 * error event. Loop thread only. */
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "api/api_c.h"
#include "api/api_router.h"

NV_API_C_BEGIN

#define NV_API_SSE_MAX_DATA 1048576u
#define NV_API_SSE_MAX_HEAD 254u

typedef struct nv_api_sse nv_api_sse;

typedef struct nv_api_sse_hooks {
    /* everything written so far has been sent */
    void (*drained)(nv_api_sse *sse, void *argument);
    /* the router ended the stream, for example "authentication_rejected" */
    void (*terminal)(nv_api_sse *sse, const char *reason, void *argument);
} nv_api_sse_hooks;

/* Embedded in the owner's record; valid while the owner still holds the request. */
struct nv_api_sse {
    nv_api_request *request;
    nv_api_sse_hooks hooks;
    void *argument;
};

/* False when the router refused the answer (it answered an error) or the preamble failed. */
bool nv_api_sse_start(nv_api_sse *sse, nv_api_request *request, const nv_api_sse_hooks *hooks, void *argument);
/* id and event may be null (no such line); errno values as the stream write answers them. */
int nv_api_sse_event(nv_api_sse *sse, const char *id, const char *event, const char *data, size_t length);
int nv_api_sse_fail(nv_api_sse *sse, const char *id, const char *data, size_t length);
bool nv_api_sse_open(const nv_api_sse *sse);
bool nv_api_sse_writable(const nv_api_sse *sse);
bool nv_api_sse_unit_begin(nv_api_sse *sse);
void nv_api_sse_unit_end(nv_api_sse *sse);
void nv_api_sse_close(nv_api_sse *sse);
void nv_api_sse_abort(nv_api_sse *sse);

NV_API_C_END
