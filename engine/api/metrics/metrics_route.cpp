/* GET /v1/metrics: the runtime renders the Prometheus text into the job's output buffer on the
 * control thread; the completion sends it from the loop. */
#include <cerrno>
#include <new>

#include "api/api_executor.h"
#include "api/api_router.h"
#include "api/route_families.h"
#include "api/service/api_service.h"
#include "nv/nv_errno.h"
#include "nv/nv_prom.h"

namespace {

/* One byte more than the cap plus the terminator: the renderer refuses a text that reaches
 * the last byte but one, so an accepted text is at most 1 MiB. */
constexpr size_t kRenderCapacity = 1024u * 1024u + 2u;

nv_api_service_getter g_service;
void *g_metrics;

struct metrics_job {
    nv_api_request *request;
    nv_api_executor *executor;
    uint64_t id;
    void *metrics;
    int rendered;
    size_t length;
};

int render(nv_api_job *job, void *argument)
{
    auto *record = static_cast<metrics_job *>(argument);
    if (job->step == NV_API_STEP_STOP || !job->output) return 0;
    record->rendered = nv_prometheus_render(static_cast<char *>(job->output), kRenderCapacity,
                                            static_cast<const nv_incident_recorder *>(record->metrics), &record->length);
    return 0;
}

void answer_rendered(metrics_job *record, const nv_api_job_result *result)
{
    if (record->rendered == 0 && result->output) {
        nv_api_respond_bytes(record->request, 200, "text/plain; version=0.0.4", result->output, record->length);
    } else if (record->rendered == NV_EMSGSIZE) {
        nv_api_respond_error(record->request, "response_too_large", "the metrics text exceeds the 1 MiB response cap",
                             nullptr);
    } else {
        nv_api_respond_error(record->request, "internal_error", "the metrics text could not be rendered", nullptr);
    }
}

void complete(nv_api *api, void *argument, const nv_api_job_result *result)
{
    auto *record = static_cast<metrics_job *>(argument);
    if (api && nv_api_request_active(record->request)) {
        switch (result->status) {
        case NV_API_JOB_OK:
            answer_rendered(record, result);
            break;
        case NV_API_JOB_SHUT_DOWN:
            nv_api_respond_error(record->request, "capability_unavailable", "the API is stopping", nullptr);
            break;
        case NV_API_JOB_NO_MEMORY:
            nv_api_respond_error(record->request, "busy", "no metrics scratch memory is available", nullptr);
            break;
        default:
            nv_api_respond_error(record->request, "deadline_exceeded", "the metrics query did not finish in time",
                                 nullptr);
        }
    }
    nv_api_request_release(record->request);
    delete record;
}

void cancel(nv_api_request *, void *argument)
{
    auto *record = static_cast<metrics_job *>(argument);
    nv_api_executor_cancel(record->executor, record->id);
}

void answer_now(nv_api_request *request, const char *code, const char *message)
{
    nv_api_respond_error(request, code, message, nullptr);
    nv_api_request_release(request);
}

void metrics_handler(nv_api_request *request, void *)
{
    nv_api_service *service = g_service();
    nv_api_executor *executor = service ? nv_api_service_executor(service) : nullptr;
    if (!executor) return answer_now(request, "capability_unavailable", "the API executor is not running");
    /* rendered starts as a failure so a job that never ran cannot pass for an empty page */
    auto *record = new (std::nothrow) metrics_job{request, executor, 0, g_metrics, -1, 0};
    if (!record) return answer_now(request, "internal_error", "out of memory");
    nv_api_job_spec spec{NV_API_JOB_CALL, NV_API_CLASS_CALL, 1, render, complete, record};
    int rc = nv_api_executor_submit(executor, &spec, &record->id);
    if (rc != 0) {
        delete record;
        if (rc == ESHUTDOWN) return answer_now(request, "capability_unavailable", "the API is stopping");
        if (rc == EBUSY) return answer_now(request, "busy", "the metrics query capacity is in use");
        return answer_now(request, "internal_error", "the metrics query could not be queued");
    }
    nv_api_request_hooks hooks{nullptr, cancel};
    nv_api_request_set_hooks(request, &hooks, record);
}

} // namespace

int nv_api_metrics_register(nv_api_service_getter service, void *metrics)
{
    if (!service) return EINVAL;
    nv_api_service_getter previous_service = g_service;
    void *previous_metrics = g_metrics;
    g_service = service;
    g_metrics = metrics;
    nv_api_route route{NV_API_GET, "/v1/metrics", NV_API_BODY_NONE, 0, nullptr, 2000, metrics_handler, nullptr};
    int rc = nv_api_route_register(&route);
    if (rc != 0) {
        g_service = previous_service;
        g_metrics = previous_metrics;
    }
    return rc;
}
