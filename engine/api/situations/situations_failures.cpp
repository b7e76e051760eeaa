#include <cerrno>

#include "api/api_executor.h"
#include "api/situations/situations_internal.h"
#include "nv/nv_errno.h"

const nv_api_failure nv_api_situations_no_memory{"internal_error", "the situations stream is out of memory", nullptr};
const nv_api_failure nv_api_situations_queue_unavailable{"capability_unavailable",
                                                         "the situations queue does not exist", "queue_unavailable"};
const nv_api_failure nv_api_situations_malformed{"internal_error", "the situations module answered malformed data",
                                                 nullptr};

nv_api_failure nv_api_situations_call_failure(int result)
{
    if (result == -NV_ENOENT)
        return nv_api_failure{"capability_unavailable", "no loaded module provides situations", "not_provided"};
    if (result == -NV_EAGAIN)
        return nv_api_failure{"capability_unavailable",
                              "the situations module is not active or the engine is not admitting control calls",
                              "owner_inactive"};
    return nv_api_failure{"internal_error", "the situations service call failed", nullptr};
}

nv_api_failure nv_api_situations_job_failure(int status)
{
    switch (status) {
    case NV_API_JOB_EXPIRED:
        return nv_api_failure{"deadline_exceeded", "the situations call did not finish in time", nullptr};
    case NV_API_JOB_SHUT_DOWN:
        return nv_api_failure{"capability_unavailable", "the API is stopping", nullptr};
    case NV_API_JOB_NO_MEMORY:
        return nv_api_failure{"busy", "no situations query capacity is available", nullptr};
    default:
        return nv_api_failure{"internal_error", "the situations call was cancelled", nullptr};
    }
}

nv_api_failure nv_api_situations_submit_failure(int error)
{
    if (error == ENOMEM) return nv_api_situations_no_memory;
    if (error == ESHUTDOWN) return nv_api_failure{"capability_unavailable", "the API is stopping", nullptr};
    if (error == EBUSY) return nv_api_failure{"busy", "no situations query capacity is available", nullptr};
    return nv_api_failure{"internal_error", "the situations call could not be queued", nullptr};
}
