#include "api/pages/service_call.h"
#include "nv/nv_telemetry.h"

nv_api_service_outcome nv_api_service_call(void *telemetry, const char *name, const void *request,
                                           size_t request_length, void *answer, size_t answer_size)
{
    nv_api_service_outcome out{};
    int status = 0;
    out.result = nv_telemetry_call_service(static_cast<nv_telemetry *>(telemetry), name, request, request_length, answer,
                                           answer_size, &out.length, &status);
    out.status = out.result == 0 ? int32_t(status) : 0;
    if (out.result != 0) out.length = 0;
    return out;
}
