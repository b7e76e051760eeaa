/* One request of the live routes on its way through the executor, shared by the route files. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cjson/cJSON.h>

#include "api/api_chunked.h"
#include "api/api_router.h"
#include "api/live/live_pages.h"
#include "api/live/live_query.h"
#include "api/live/live_subscriptions.h"
#include "api/route_families.h"

enum { NV_API_LIVE_CREATE = 0, NV_API_LIVE_REPLACE = 1, NV_API_LIVE_LIST = 2, NV_API_LIVE_DETAIL = 3 };

#define NV_API_LIVE_REQUEST_BYTES 16603u
#define NV_API_LIVE_ANSWER_BYTES 8048u
#define NV_API_LIVE_DETAIL_ANSWER_BYTES 524320u
#define NV_API_LIVE_DETAIL_CHUNK_BYTES (256u * 1024u)
#define NV_API_LIVE_DETAIL_CAP (4u * 1024u * 1024u)

struct nv_api_live_job {
    int type;
    const nv_api_route_binding *binding;
    nv_api_request *request;
    nv_api_executor *executor;
    uint64_t job_id;
    bool streaming;
    uint64_t generation;
    uint64_t session_id;
    uint64_t instance_id; /* the after-instance id of a list, the flow of a detail */
    bool continuing;
    char subscription_id[33];
    nv_api_live_subscription *reserved;
    nv_api_live_stored_query query;
    unsigned char page[NV_API_LIVE_REQUEST_BYTES];
    size_t page_length;
    unsigned char answer[NV_API_LIVE_ANSWER_BYTES];
    int result;
    int32_t status;
    size_t answer_length;
    /* Flow detail. */
    char *flow_json;
    size_t flow_length;
    char *out;
    size_t read_position;
    bool head_written;
    nv_api_chunked chunked;
};

/* Answers an error (details may be null; not taken), releases the request and frees the job. */
void nv_api_live_job_fail(nv_api_live_job *job, const char *code, const char *message, cJSON *details);
/* Answers an error whose details hold only a reason (none when reason is null). */
void nv_api_live_job_fail_reason(nv_api_live_job *job, const char *code, const char *message, const char *reason);
/* Answers a nonzero status of a module's answer page with its code, message and reason. */
void nv_api_live_respond_module(nv_api_request *request, uint8_t status);
/* Releases the request, frees a create's still reserved subscription and the job. */
void nv_api_live_job_free(nv_api_live_job *job);

/* Reads the body of a create (type 0), replace (1) or list (2) into the job; false after
 * answering the fault (the job is then freed). */
bool nv_api_live_parse_body(nv_api_live_job *job);

/* Checks the flow-detail answer and starts its chunked answer, or answers the fault. */
void nv_api_live_detail_done(nv_api_live_job *job, const unsigned char *answer, size_t length);
