/* Calls into the services that plug-ins register, and what a failed call answers. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "api/api_c.h"
#include "api/api_router.h"

NV_API_C_BEGIN

/* The three values one call gives back. */
typedef struct nv_api_service_outcome {
    int result; /* 0 ran; -NV_ENOENT not registered; -NV_EAGAIN refused now; other negative: failure */
    int32_t status; /* the handler's status word (result 0 only) */
    size_t length; /* answer bytes, never more than the buffer */
} nv_api_service_outcome;

/* Calls the named service of the telemetry registry with the request, into the answer buffer.
 * Only from executor jobs, on the control thread. */
nv_api_service_outcome nv_api_service_call(void *telemetry, const char *name, const void *request,
                                           size_t request_length, void *answer, size_t answer_size);

/* The answer of a route whose call failed (result not 0), with the route's own message. */
nv_api_failure nv_api_service_failure(int result, const char *message);

/* Answers a plug-in backed route's refusal and gives up the route's hold on the request. */
void nv_api_service_refuse(nv_api_request *request, const char *code, const char *message);

NV_API_C_END
