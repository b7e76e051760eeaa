/*
 * The request-response routes of live subscriptions and flows: each request becomes one call
 * job on the executor, whose completion answers on the loop; delete needs no module.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "api/api_envelope.h"
#include "api/api_executor.h"
#include "api/api_json.h"
#include "api/live/live_job.h"
#include "api/live/live_render.h"
#include "api/pages/service_call.h"
#include "api/service/api_service.h"
#include "nv/nv_errno.h"

namespace {

const nv_api_route_binding *g_binding;

nv_api_executor *executor_of(const nv_api_route_binding *binding)
{
    nv_api_service *service = binding->service ? binding->service() : nullptr;
    return service ? nv_api_service_executor(service) : nullptr;
}

uint32_t max_streams_of(const nv_api_route_binding *binding)
{
    nv_api_service *service = binding->service ? binding->service() : nullptr;
    return service ? nv_api_service_max_streams(service) : 0;
}

void answer_now(nv_api_request *request, const char *code, const char *message)
{
    nv_api_respond_error(request, code, message, nullptr);
    nv_api_request_release(request);
}

/* A fresh job, or null after answering. */
nv_api_live_job *new_job(nv_api_request *request, int type, nv_api_executor *executor)
{
    auto *job = new (std::nothrow) nv_api_live_job{};
    if (!job) {
        answer_now(request, "internal_error", "out of memory");
        return nullptr;
    }
    job->type = type;
    job->binding = g_binding;
    job->request = request;
    job->executor = executor;
    return job;
}

bool generation_above(const nv_api_live_subscription *s, uint64_t generation) { return generation > s->generation; }

/* ---- module answers ---- */

const char *module_message(const char *code)
{
    static const struct {
        const char *code, *message;
    } messages[] = {
        {"invalid_query", "the Live module refused the query"},
        {"capability_unavailable", "Live is unavailable"},
        {"busy", "the Live module has no free capacity"},
        {"stale_generation", "the generation is not above the accepted one"},
        {"stale_session", "the SDK session ended; start again without a continuation"},
        {"flow_not_found", "the flow is no longer in the flow table"},
        {"flow_busy", "the flow is busy; retry"},
        {"flow_too_large", "the flow's JSON exceeds 512 KiB"},
        {"flow_unavailable", "the flow cannot be read"},
        {"app_names_unavailable", "application names are unavailable"},
    };
    for (const auto &m : messages)
        if (strcmp(m.code, code) == 0) return m.message;
    return "the Live module failed";
}

void respond_module(nv_api_live_job *job, uint8_t status) { nv_api_live_respond_module(job->request, status); }

void malformed(nv_api_live_job *job)
{
    nv_api_respond_error(job->request, "internal_error", "the Live module answered malformed data", nullptr);
}

/* ---- done steps ---- */

void create_done(nv_api_live_job *job)
{
    nv_api_live_validated validated;
    if (nv_api_live_decode_validate(job->answer, job->answer_length, job->status, &validated) != 0)
        return malformed(job);
    if (validated.status != 0) return respond_module(job, validated.status);
    if (validated.session_id == 0) return malformed(job);
    if (!nv_api_request_active(job->request)) return;
    char id[33];
    do {
        if (nv_api_random_token(id) != 0) {
            nv_api_respond_error(job->request, "internal_error", "no random subscription id is available", nullptr);
            return;
        }
    } while (nv_api_live_find(id));
    char events_path[80], location[64];
    snprintf(events_path, sizeof events_path, "/v1/live/subscriptions/%s/events", id);
    snprintf(location, sizeof location, "/v1/live/subscriptions/%s", id);
    const char *instance = nv_api_engine_instance();
    cJSON *data = cJSON_CreateObject();
    bool built = instance && data && cJSON_AddStringToObject(data, "subscription_id", id) &&
                 nv_api_json_add_u64(data, "generation", job->generation) &&
                 cJSON_AddStringToObject(data, "engine_instance", instance) &&
                 nv_api_json_add_u64(data, "session_id", validated.session_id) &&
                 cJSON_AddStringToObject(data, "events_path", events_path) &&
                 nv_api_response_header(job->request, "Location", location) == 0;
    if (!built) {
        cJSON_Delete(data);
        nv_api_respond_error(job->request, "internal_error", "the subscription answer could not be built", nullptr);
        return;
    }
    nv_api_live_subscription *s = job->reserved;
    memcpy(s->id, id, sizeof s->id);
    s->generation = job->generation;
    s->session_id = validated.session_id;
    s->reconnects = 0;
    s->stream = nullptr;
    s->query = job->query;
    s->idle_expiry = nv_api_executor_now_ms() + NV_API_LIVE_IDLE_MS;
    s->state = NV_API_LIVE_IDLE;
    job->reserved = nullptr;
    nv_api_respond_json(job->request, 201, data);
    cJSON_Delete(data);
}

void replace_done(nv_api_live_job *job)
{
    nv_api_live_validated validated;
    if (nv_api_live_decode_validate(job->answer, job->answer_length, job->status, &validated) != 0)
        return malformed(job);
    if (validated.status != 0) return respond_module(job, validated.status);
    if (!nv_api_request_active(job->request)) return;
    nv_api_live_subscription *s = nv_api_live_find(job->subscription_id);
    if (!s) {
        nv_api_respond_error(job->request, "not_found", "no such Live subscription", nullptr);
        return;
    }
    if (!generation_above(s, job->generation)) {
        nv_api_respond_error(job->request, "stale_generation", "the generation is not above the accepted one",
                             nullptr);
        return;
    }
    cJSON *data = cJSON_CreateObject();
    if (!data || !cJSON_AddStringToObject(data, "subscription_id", s->id) ||
        !nv_api_json_add_u64(data, "generation", job->generation)) {
        cJSON_Delete(data);
        nv_api_respond_error(job->request, "internal_error", "the subscription answer could not be built", nullptr);
        return;
    }
    s->generation = job->generation;
    s->query = job->query;
    nv_api_live_notify_replaced(s);
    nv_api_respond_json(job->request, 200, data);
    cJSON_Delete(data);
}

void list_done(nv_api_live_job *job)
{
    nv_api_live_flow_page page;
    if (nv_api_live_decode_list_flows(job->answer, job->answer_length, job->status, &page) != 0)
        return malformed(job);
    if (page.status != 0) return respond_module(job, page.status);
    cJSON *data = nv_api_live_json_flow_page(&page, job->generation);
    if (!data) {
        nv_api_respond_error(job->request, "internal_error", "the flow page could not be built", nullptr);
        return;
    }
    nv_api_respond_json(job->request, 200, data);
    cJSON_Delete(data);
}

/* ---- the executor job ---- */

const char *service_of(int type)
{
    switch (type) {
    case NV_API_LIVE_CREATE:
    case NV_API_LIVE_REPLACE: return "live.validate";
    case NV_API_LIVE_LIST: return "live.list_flows";
    default: return "live.flow_detail";
    }
}

int live_work(nv_api_job *step, void *argument)
{
    auto *job = static_cast<nv_api_live_job *>(argument);
    if (step->step == NV_API_STEP_STOP) return 0;
    void *answer = job->answer;
    size_t capacity = sizeof job->answer;
    if (job->type == NV_API_LIVE_DETAIL) {
        if (!step->output) return 0;
        answer = step->output;
        capacity = NV_API_LIVE_DETAIL_ANSWER_BYTES;
    }
    nv_api_service_outcome outcome = nv_api_service_call(job->binding->telemetry, service_of(job->type), job->page,
                                                         job->page_length, answer, capacity);
    job->result = outcome.result;
    job->status = outcome.status;
    job->answer_length = outcome.length;
    return 0;
}

void done(nv_api_live_job *job, const nv_api_job_result *result)
{
    if (job->result == -NV_EAGAIN) {
        nv_api_failure f{"capability_unavailable",
                         "the Live module is not active or the engine is not admitting control calls", "owner_inactive"};
        nv_api_respond_failure(job->request, &f);
    } else if (job->result == -NV_ENOENT) {
        nv_api_failure f{"capability_unavailable", "no loaded module provides Live", "not_provided"};
        nv_api_respond_failure(job->request, &f);
    } else if (job->result != 0) {
        nv_api_respond_error(job->request, "internal_error", "the Live service call failed", nullptr);
    } else {
        switch (job->type) {
        case NV_API_LIVE_CREATE: return create_done(job);
        case NV_API_LIVE_REPLACE: return replace_done(job);
        case NV_API_LIVE_LIST: return list_done(job);
        default:
            return nv_api_live_detail_done(job, static_cast<const unsigned char *>(result->output), job->answer_length);
        }
    }
}

void live_complete(nv_api *api, void *argument, const nv_api_job_result *result)
{
    auto *job = static_cast<nv_api_live_job *>(argument);
    if (api) {
        switch (result->status) {
        case NV_API_JOB_OK: done(job, result); break;
        case NV_API_JOB_EXPIRED:
            nv_api_respond_error(job->request, "deadline_exceeded", "the Live query did not finish in time", nullptr);
            break;
        case NV_API_JOB_SHUT_DOWN:
            nv_api_respond_error(job->request, "capability_unavailable", "the API is stopping", nullptr);
            break;
        case NV_API_JOB_NO_MEMORY:
            nv_api_respond_error(job->request, "busy", "no Live scratch memory is available", nullptr);
            break;
        default: break;
        }
    }
    if (!job->streaming) nv_api_live_job_free(job);
}

void live_cancel(nv_api_request *, void *argument)
{
    auto *job = static_cast<nv_api_live_job *>(argument);
    if (job->streaming) {
        nv_api_chunked_abort(&job->chunked);
        job->streaming = false;
        nv_api_live_job_free(job);
        return;
    }
    nv_api_executor_cancel(job->executor, job->job_id);
}

int encode(nv_api_live_job *job)
{
    nv_api_live_query view;
    nv_api_live_query_view(&job->query, &view);
    size_t *n = &job->page_length;
    switch (job->type) {
    case NV_API_LIVE_CREATE:
    case NV_API_LIVE_REPLACE:
        return nv_api_live_encode_validate(&view, job->type == NV_API_LIVE_CREATE, job->page, sizeof job->page, n);
    case NV_API_LIVE_LIST:
        return nv_api_live_encode_list_flows(&view, job->continuing, job->session_id, job->instance_id, job->page,
                                             sizeof job->page, n);
    default: return nv_api_live_encode_flow_detail(job->session_id, job->instance_id, job->page, sizeof job->page, n);
    }
}

void submit(nv_api_live_job *job)
{
    if (encode(job) != 0)
        return nv_api_live_job_fail(job, "internal_error", "the Live request could not be encoded", nullptr);
    nv_api_job_spec spec{NV_API_JOB_CALL, NV_API_CLASS_CALL, job->type == NV_API_LIVE_DETAIL, live_work,
                         live_complete, job};
    int rc = nv_api_executor_submit(job->executor, &spec, &job->job_id);
    if (rc == 0) {
        nv_api_request_hooks hooks{nullptr, live_cancel};
        nv_api_request_set_hooks(job->request, &hooks, job);
        return;
    }
    if (rc == ESHUTDOWN) return nv_api_live_job_fail(job, "capability_unavailable", "the API is stopping", nullptr);
    if (rc == EBUSY) return nv_api_live_job_fail(job, "busy", "the Live query capacity is in use", nullptr);
    nv_api_live_job_fail(job, "internal_error", "the Live query could not be queued", nullptr);
}

/* ---- handlers ---- */

void create_handle(nv_api_request *request, void *)
{
    nv_api_executor *executor = executor_of(g_binding);
    if (!executor) return answer_now(request, "capability_unavailable", "the API executor is not running");
    nv_api_live_job *job = new_job(request, NV_API_LIVE_CREATE, executor);
    if (!job || !nv_api_live_parse_body(job)) return;
    job->reserved = nv_api_live_reserve(max_streams_of(g_binding));
    if (!job->reserved)
        return nv_api_live_job_fail_reason(job, "busy", "every Live subscription allowed by limits.max_streams is in use",
                                           "max_streams");
    submit(job);
}

void replace_handle(nv_api_request *request, void *)
{
    nv_api_live_subscription *s = nv_api_live_find(nv_api_request_param(request, "id"));
    if (!s) return answer_now(request, "not_found", "no such Live subscription");
    nv_api_executor *executor = executor_of(g_binding);
    if (!executor) return answer_now(request, "capability_unavailable", "the API executor is not running");
    nv_api_live_job *job = new_job(request, NV_API_LIVE_REPLACE, executor);
    if (!job) return;
    memcpy(job->subscription_id, s->id, sizeof job->subscription_id);
    if (!nv_api_live_parse_body(job)) return;
    if (!generation_above(s, job->generation))
        return nv_api_live_job_fail(job, "stale_generation", "the generation is not above the accepted one", nullptr);
    submit(job);
}

void delete_handle(nv_api_request *request, void *)
{
    nv_api_live_subscription *s = nv_api_live_find(nv_api_request_param(request, "id"));
    if (!s) return answer_now(request, "not_found", "no such Live subscription");
    uint64_t generation = 0;
    if (!nv_api_u64_parse(nv_api_request_query(request, "generation"), &generation) || generation == 0)
        return answer_now(request, "invalid_request", "generation is required as a canonical decimal from 1");
    if (!generation_above(s, generation))
        return answer_now(request, "stale_generation", "the generation is not above the accepted one");
    cJSON *data = cJSON_CreateObject();
    if (!data || !cJSON_AddStringToObject(data, "subscription_id", s->id) ||
        !nv_api_json_add_u64(data, "generation", generation)) {
        cJSON_Delete(data);
        return answer_now(request, "internal_error", "the answer could not be built");
    }
    nv_api_respond_json(request, 200, data);
    cJSON_Delete(data);
    nv_api_request_release(request);
    nv_api_live_stream *stream = s->stream;
    nv_api_live_release_subscription(s);
    nv_api_live_notify_deleted(stream);
}

void list_handle(nv_api_request *request, void *)
{
    nv_api_executor *executor = executor_of(g_binding);
    if (!executor) return answer_now(request, "capability_unavailable", "the API executor is not running");
    nv_api_live_job *job = new_job(request, NV_API_LIVE_LIST, executor);
    if (!job || !nv_api_live_parse_body(job)) return;
    submit(job);
}

bool query_decimal(nv_api_request *request, const char *name, uint64_t *out)
{
    return nv_api_u64_parse(nv_api_request_query(request, name), out) && *out != 0;
}

void detail_handle(nv_api_request *request, void *)
{
    uint64_t instance = 0, session = 0, generation = 0;
    if (!nv_api_u64_parse(nv_api_request_param(request, "instance_id"), &instance) || instance == 0)
        return answer_now(request, "invalid_request", "instance_id must be a canonical decimal from 1");
    if (!query_decimal(request, "session_id", &session))
        return answer_now(request, "invalid_request", "session_id is required as a canonical decimal from 1");
    if (!query_decimal(request, "generation", &generation))
        return answer_now(request, "invalid_request", "generation is required as a canonical decimal from 1");
    nv_api_executor *executor = executor_of(g_binding);
    if (!executor) return answer_now(request, "capability_unavailable", "the API executor is not running");
    nv_api_live_job *job = new_job(request, NV_API_LIVE_DETAIL, executor);
    if (!job) return;
    job->instance_id = instance;
    job->session_id = session;
    job->generation = generation;
    submit(job);
}

} // namespace

void nv_api_live_respond_module(nv_api_request *request, uint8_t status)
{
    nv_api_live_status_error mapped = nv_api_live_error_of(status);
    const char *reason = strcmp(mapped.code, "invalid_query") == 0 ? "module_rejected" : mapped.reason;
    nv_api_failure failure{mapped.code, module_message(mapped.code), reason};
    nv_api_respond_failure(request, &failure);
}

void nv_api_live_job_free(nv_api_live_job *job)
{
    nv_api_request_release(job->request);
    if (nv_api_live_is_reserved(job->reserved)) nv_api_live_release_subscription(job->reserved);
    delete[] job->flow_json;
    delete[] job->out;
    delete job;
}

void nv_api_live_job_fail(nv_api_live_job *job, const char *code, const char *message, cJSON *details)
{
    nv_api_respond_error(job->request, code, message, details);
    nv_api_live_job_free(job);
}

void nv_api_live_job_fail_reason(nv_api_live_job *job, const char *code, const char *message, const char *reason)
{
    nv_api_failure failure{code, message, reason};
    nv_api_respond_failure(job->request, &failure);
    nv_api_live_job_free(job);
}

int nv_api_live_register(const nv_api_route_binding *binding)
{
    if (!binding || !binding->telemetry || !binding->service) return EINVAL;
    static nv_api_route_binding kept;
    kept = *binding;
    g_binding = &kept;
    static const char *const generation_name[] = {"generation", nullptr};
    static const char *const detail_names[] = {"session_id", "generation", nullptr};
    const uint32_t body = 16384;
    const nv_api_route routes[] = {
        {NV_API_POST, "/v1/live/subscriptions", NV_API_BODY_JSON, body, nullptr, 2000, create_handle, nullptr},
        {NV_API_PUT, "/v1/live/subscriptions/{id}", NV_API_BODY_JSON, body, nullptr, 2000, replace_handle, nullptr},
        {NV_API_DELETE, "/v1/live/subscriptions/{id}", NV_API_BODY_NONE, 0, generation_name, 2000, delete_handle,
         nullptr},
        {NV_API_POST, "/v1/live/flows", NV_API_BODY_JSON, body, nullptr, 2000, list_handle, nullptr},
        {NV_API_GET, "/v1/live/flows/{instance_id}", NV_API_BODY_NONE, 0, detail_names, 2000, detail_handle, nullptr},
    };
    for (const auto &route : routes) {
        int rc = nv_api_route_register(&route);
        if (rc != 0) return rc;
    }
    return 0;
}
