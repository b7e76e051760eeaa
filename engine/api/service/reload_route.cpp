/* POST /v1/api/reload: apply the api section again in a control job and report the outcome. */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "api/api_executor.h"
#include "api/api_json.h"
#include "api/api_router.h"
#include "api/route_families.h"
#include "api/service/api_service.h"

namespace {

constexpr char kEmptyObject[] = "the request body must be the empty JSON object {}";

struct ReloadJob {
    nv_api_request *request;
    nv_api_executor *executor;
    nv_api_service *service;
    uint64_t id;
    bool ran;
    int result;
    nv_api_status status;
};

cJSON *listener_json(const nv_api_listener_status &l)
{
    cJSON *o = cJSON_CreateObject();
    if (!o || !cJSON_AddStringToObject(o, "state", nv_api_listener_state_word(l.state))) {
        cJSON_Delete(o);
        return nullptr;
    }
    if (l.state != NV_API_LISTENER_FAILED) return o;
    if ((l.stage && !cJSON_AddStringToObject(o, "stage", l.stage)) || !cJSON_AddNumberToObject(o, "error", l.error) ||
        !cJSON_AddStringToObject(o, "reason", strerror(l.error))) {
        cJSON_Delete(o);
        return nullptr;
    }
    return o;
}

bool add_listener(cJSON *listeners, const char *name, const nv_api_listener_status &l)
{
    cJSON *o = listener_json(l);
    if (o && cJSON_AddItemToObject(listeners, name, o)) return true;
    cJSON_Delete(o);
    return false;
}

cJSON *answer_object(const nv_api_status &st)
{
    cJSON *o = cJSON_CreateObject();
    bool ok = o && nv_api_json_add_u64(o, "desired_generation", st.desired_generation);
    if (ok) ok = st.active_generation ? nv_api_json_add_u64(o, "active_generation", st.active_generation) != nullptr
                               : cJSON_AddNullToObject(o, "active_generation") != nullptr;
    ok = ok && cJSON_AddNumberToObject(o, "error", st.error);
    if (ok && st.message[0]) ok = cJSON_AddStringToObject(o, "message", st.message) != nullptr;
    cJSON *listeners = ok ? cJSON_AddObjectToObject(o, "listeners") : nullptr;
    ok = listeners && add_listener(listeners, "local", st.local) && add_listener(listeners, "https", st.https);
    if (ok) return o;
    cJSON_Delete(o);
    return nullptr;
}

int reload_work(nv_api_job *job, void *argument)
{
    auto *rec = static_cast<ReloadJob *>(argument);
    if (job->step == NV_API_STEP_STOP || nv_api_job_stop_requested(job)) return 0;
    rec->ran = true;
    rec->result = nv_api_service_reload(rec->service);
    nv_api_service_status(rec->service, &rec->status);
    return 0;
}

void reload_complete(nv_api *api, void *argument, const nv_api_job_result *result)
{
    auto *rec = static_cast<ReloadJob *>(argument);
    nv_api_request *r = rec->request;
    if (!api) {
        nv_api_request_release(r);
        free(rec);
        return;
    }
    if (result->status == NV_API_JOB_NO_MEMORY) {
        nv_api_respond_error(r, "busy", "the control executor is busy", nullptr);
    } else if (result->status == NV_API_JOB_SHUT_DOWN) {
        nv_api_respond_error(r, "capability_unavailable", "the API is stopping", nullptr);
    } else if (result->status != NV_API_JOB_OK || !rec->ran) {
        nv_api_respond_error(r, "deadline_exceeded", "the reload did not start in time", nullptr);
    } else if (cJSON *o = answer_object(rec->status)) {
        if (rec->result == 0) nv_api_respond_json(r, 200, o);
        else
            nv_api_respond_error(r, "reload_rejected",
                                 rec->status.message[0] ? rec->status.message : "the api configuration was rejected", o);
        cJSON_Delete(o);
    } else {
        nv_api_respond_error(r, "internal_error", "the reload status could not be encoded", nullptr);
    }
    nv_api_request_release(r);
    free(rec);
}

void reload_cancel(nv_api_request *, void *argument)
{
    auto *rec = static_cast<ReloadJob *>(argument);
    nv_api_executor_cancel(rec->executor, rec->id);
}

void answer_and_release(nv_api_request *r, const char *code, const char *message)
{
    nv_api_respond_error(r, code, message, nullptr);
    nv_api_request_release(r);
}

void reload_handle(nv_api_request *r, void *context)
{
    size_t length = 0;
    const char *body = nv_api_request_body(r, &length);
    cJSON *value = nullptr;
    int rc = nv_api_json_decode(body, length, &value);
    if (rc == NV_API_JSON_EMPTY) return answer_and_release(r, "invalid_request", kEmptyObject);
    if (rc == NV_API_JSON_NO_MEMORY) return answer_and_release(r, "internal_error", "out of memory");
    if (rc != NV_API_JSON_OK) return answer_and_release(r, "invalid_request", nv_api_json_status_message(rc));
    static const char *const kNone[] = {nullptr};
    bool empty = cJSON_IsObject(value) && nv_api_json_only_keys(value, kNone, nullptr);
    cJSON_Delete(value);
    if (!empty) return answer_and_release(r, "invalid_request", kEmptyObject);

    auto getter = reinterpret_cast<nv_api_service_getter>(context);
    nv_api_service *service = getter ? getter() : nullptr;
    nv_api_executor *executor = nv_api_service_executor(service);
    if (!executor) return answer_and_release(r, "capability_unavailable", "the API executor is not running");
    auto *rec = static_cast<ReloadJob *>(calloc(1, sizeof(ReloadJob)));
    if (!rec) return answer_and_release(r, "internal_error", "out of memory");
    *rec = ReloadJob{r, executor, service, 0, false, 0, {}};
    nv_api_job_spec spec{NV_API_JOB_CONTROL, NV_API_CLASS_NORMAL, 0, reload_work, reload_complete, rec};
    rc = nv_api_executor_submit(executor, &spec, &rec->id);
    if (rc != 0) {
        free(rec);
        if (rc == ESHUTDOWN) return answer_and_release(r, "capability_unavailable", "the API is stopping");
        if (rc == EBUSY) return answer_and_release(r, "busy", "the control executor queue is full");
        return answer_and_release(r, "internal_error", "the reload could not be queued");
    }
    nv_api_request_hooks hooks{nullptr, reload_cancel};
    nv_api_request_set_hooks(r, &hooks, rec);
}

} // namespace

int nv_api_reload_register(nv_api_service_getter service)
{
    if (!service) return EINVAL;
    nv_api_route route{NV_API_POST, "/v1/api/reload", NV_API_BODY_JSON, 65536, nullptr, 5000, reload_handle,
                       reinterpret_cast<void *>(service)};
    return nv_api_route_register(&route);
}
