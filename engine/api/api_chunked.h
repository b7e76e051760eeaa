/* A chunked body whose length is settled while it is written, held to a byte cap and sent as
 * one response unit. Loop thread only. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "api/api_c.h"
#include "api/api_router.h"

NV_API_C_BEGIN

#define NV_API_CHUNKED_MAX_CAP 4194304u

typedef struct nv_api_chunked nv_api_chunked;

typedef struct nv_api_chunked_hooks {
    /* everything written so far has been sent */
    void (*drained)(nv_api_chunked *chunked, void *argument);
} nv_api_chunked_hooks;

/* Embedded in the owner's record; valid while the owner still holds the request. */
struct nv_api_chunked {
    nv_api_request *request;
    nv_api_chunked_hooks hooks;
    void *argument;
    uint32_t cap;
    uint64_t written;
};

/* False when the cap is out of range or the router refused (an error was answered), or when
 * the response unit could not be opened (the stream is aborted). */
bool nv_api_chunked_start(nv_api_chunked *chunked, nv_api_request *request, const char *content_type,
                          uint32_t cap, const nv_api_chunked_hooks *hooks, void *argument);
int nv_api_chunked_write(nv_api_chunked *chunked, const void *data, size_t length);
int nv_api_chunked_finish(nv_api_chunked *chunked);
void nv_api_chunked_abort(nv_api_chunked *chunked);

NV_API_C_END
