#include "api/pages/service_call.h"
#include "nv/nv_errno.h"

nv_api_failure nv_api_service_failure(int result, const char *message)
{
    if (result == -NV_ENOENT) return nv_api_failure{"capability_unavailable", message, "not_provided"};
    if (result == -NV_EAGAIN) return nv_api_failure{"capability_unavailable", message, "owner_inactive"};
    return nv_api_failure{"internal_error", message, nullptr};
}

void nv_api_service_refuse(nv_api_request *request, const char *code, const char *message)
{
    nv_api_respond_error(request, code, message, nullptr);
    nv_api_request_release(request);
}
