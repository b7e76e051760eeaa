/* GET /v1/capabilities: an executor call job assembles the answer on the control thread; the
 * completion answers on the loop. */
#include <cerrno>
#include <new>

#include "api/api_executor.h"
#include "api/api_router.h"
#include "api/capabilities/api_capabilities.h"

namespace {

nv_api_route_binding g_binding;

struct capabilities_job {
    nv_api_request *request;
    nv_api_executor *executor;
    uint64_t id;
    cJSON *answer;
};

int assemble(nv_api_job *job, void *argument)
{
    auto *record = static_cast<capabilities_job *>(argument);
    if (job->step == NV_API_STEP_RUN && job->output) record->answer = nv_api_capabilities_assemble(&g_binding, job->output);
    return 0;
}

void complete(nv_api *api, void *argument, const nv_api_job_result *result)
{
    auto *record = static_cast<capabilities_job *>(argument);
    if (api && nv_api_request_active(record->request)) {
        switch (result->status) {
        case NV_API_JOB_OK:
            if (record->answer) nv_api_respond_json(record->request, 200, record->answer);
            else nv_api_respond_error(record->request, "internal_error", "the capabilities could not be assembled", nullptr);
            break;
        case NV_API_JOB_SHUT_DOWN:
            nv_api_respond_error(record->request, "capability_unavailable", "the API is stopping", nullptr);
            break;
        case NV_API_JOB_NO_MEMORY:
            nv_api_respond_error(record->request, "busy", "no capabilities scratch memory is available", nullptr);
            break;
        default:
            nv_api_respond_error(record->request, "deadline_exceeded", "the capabilities query did not finish in time",
                                 nullptr);
        }
    }
    nv_api_request_release(record->request);
    cJSON_Delete(record->answer);
    delete record;
}

void cancel(nv_api_request *, void *argument)
{
    auto *record = static_cast<capabilities_job *>(argument);
    nv_api_executor_cancel(record->executor, record->id);
}

void answer_now(nv_api_request *request, const char *code, const char *message)
{
    nv_api_respond_error(request, code, message, nullptr);
    nv_api_request_release(request);
}

void capabilities_handler(nv_api_request *request, void *)
{
    nv_api_executor *executor = g_binding.executor();
    if (!executor) return answer_now(request, "capability_unavailable", "the API executor is not running");
    auto *record = new (std::nothrow) capabilities_job{request, executor, 0, nullptr};
    if (!record) return answer_now(request, "internal_error", "out of memory");
    nv_api_job_spec spec{NV_API_JOB_CALL, NV_API_CLASS_CALL, 1, assemble, complete, record};
    int rc = nv_api_executor_submit(executor, &spec, &record->id);
    if (rc != 0) {
        delete record;
        if (rc == ESHUTDOWN) return answer_now(request, "capability_unavailable", "the API is stopping");
        if (rc == EBUSY) return answer_now(request, "busy", "the capabilities query capacity is in use");
        return answer_now(request, "internal_error", "the capabilities query could not be queued");
    }
    nv_api_request_hooks hooks{nullptr, cancel};
    nv_api_request_set_hooks(request, &hooks, record);
}

} // namespace

int nv_api_capabilities_register(const nv_api_route_binding *binding)
{
    if (!binding || !binding->telemetry || !binding->executor) return EINVAL;
    g_binding = *binding;
    nv_api_route route{NV_API_GET, "/v1/capabilities", NV_API_BODY_NONE, 0, nullptr, 2000, capabilities_handler, nullptr};
    return nv_api_route_register(&route);
}
