#include "test_routes.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <poll.h>

#include "api/api_executor.h"
#include "api/api_json.h"
#include "api/api_router.h"
#include "api/api_transport.h"

namespace {

void config_get(nv_api_request *r, void *)
{
    cJSON *data = cJSON_CreateObject();
    cJSON_AddStringToObject(data, "config", "{}");
    nv_api_respond_json(r, 200, data);
    cJSON_Delete(data);
    nv_api_request_release(r);
}

void config_put(nv_api_request *r, void *)
{
    size_t n = 0;
    const char *body = nv_api_request_body(r, &n);
    cJSON *doc = nullptr;
    int status = nv_api_json_decode_strings(body, n, 262144, &doc);
    if (status == NV_API_JSON_STRING_SIZE) {
        nv_api_respond_error(r, "request_too_large", nv_api_json_status_message(status), nullptr);
    } else if (status == NV_API_JSON_NO_MEMORY) {
        nv_api_respond_error(r, "internal_error", "out of memory", nullptr);
    } else if (status != 0) {
        nv_api_respond_error(r, "invalid_request", nv_api_json_status_message(status), nullptr);
    } else {
        cJSON *data = cJSON_CreateObject();
        nv_api_json_add_u64(data, "received", n);
        nv_api_respond_json(r, 200, data);
        cJSON_Delete(data);
    }
    cJSON_Delete(doc);
    nv_api_request_release(r);
}

void catalogue(nv_api_request *r, void *)
{
    cJSON *data = cJSON_CreateObject();
    const char *limit = nv_api_request_query(r, "limit");
    const char *cursor = nv_api_request_query(r, "cursor");
    if (limit) cJSON_AddStringToObject(data, "limit", limit);
    if (cursor) cJSON_AddStringToObject(data, "cursor", cursor);
    nv_api_respond_json(r, 200, data);
    cJSON_Delete(data);
    nv_api_request_release(r);
}

/* GET /v1/test/size/{bytes}: a success answer holding a string of that many bytes. */
void sized(nv_api_request *r, void *)
{
    uint64_t n = 0;
    if (!nv_api_u64_parse(nv_api_request_param(r, "bytes"), &n) || n > 4 * 1048576) {
        nv_api_respond_error(r, "invalid_request", "bad size", nullptr);
    } else {
        std::string fill(n, 'a');
        cJSON *data = cJSON_CreateString(fill.c_str());
        nv_api_respond_json(r, 200, data);
        cJSON_Delete(data);
    }
    nv_api_request_release(r);
}

const char *const kCatalogueQuery[] = {"limit", "cursor", nullptr};
const char *const kJobQuery[] = {"ms", nullptr};
const char *const kStreamQuery[] = {"chunks", "bytes", "every", nullptr};

/* The executor and the thread that stands in for the engine's control loop. */
/* published to the loop after it started, as a service publishes its executor */
std::atomic<nv_api_executor *> g_executor{nullptr};
std::thread g_control;
std::atomic<bool> g_control_stop{false};
std::atomic<bool> g_shutdown_done{false};
std::atomic<bool> g_loop_stopped{false};

uint32_t query_u32(nv_api_request *r, const char *name, uint32_t fallback)
{
    uint64_t v;
    const char *text = nv_api_request_query(r, name);
    return text && nv_api_u64_parse(text, &v) && v < 100000000 ? uint32_t(v) : fallback;
}

/* One job route's record: the request, the job and how long its work keeps going. */
struct JobRecord {
    nv_api_request *request;
    uint64_t id;
    uint64_t run_ms;
    uint64_t started_at;
    uint32_t steps;
};

int job_work(nv_api_job *job, void *arg)
{
    auto *rec = static_cast<JobRecord *>(arg);
    if (rec->steps++ == 0) rec->started_at = job->now;
    /* a cancelled long job stops early, as real long jobs check before each step */
    if (job->step != NV_API_STEP_RUN || nv_api_job_stop_requested(job) || job->now - rec->started_at >= rec->run_ms)
        return 0;
    job->delay_ms = 1;
    return 1;
}

void job_complete(nv_api *api, void *arg, const nv_api_job_result *result)
{
    auto *rec = static_cast<JobRecord *>(arg);
    if (api && nv_api_request_active(rec->request)) {
        switch (result->status) {
        case NV_API_JOB_OK: {
            cJSON *data = cJSON_CreateObject();
            cJSON_AddNumberToObject(data, "steps", rec->steps);
            nv_api_respond_json(rec->request, 200, data);
            cJSON_Delete(data);
            break;
        }
        case NV_API_JOB_NO_MEMORY:
            nv_api_respond_error(rec->request, "busy", "the control executor is busy", nullptr);
            break;
        case NV_API_JOB_SHUT_DOWN:
            nv_api_respond_error(rec->request, "capability_unavailable", "the API is stopping", nullptr);
            break;
        default:
            nv_api_respond_error(rec->request, "deadline_exceeded", "the test job did not finish in time", nullptr);
        }
    }
    nv_api_request_release(rec->request);
    delete rec;
}

void job_cancel(nv_api_request *, void *arg)
{
    auto *rec = static_cast<JobRecord *>(arg);
    nv_api_executor_cancel(g_executor, rec->id);
}

void submit_job(nv_api_request *r, int kind, int cls, uint32_t default_ms)
{
    if (!g_executor) {
        nv_api_respond_error(r, "capability_unavailable", "the API executor is not running", nullptr);
        nv_api_request_release(r);
        return;
    }
    auto *rec = new JobRecord{r, 0, query_u32(r, "ms", default_ms), 0, 0};
    nv_api_job_spec spec{kind, cls, 0, job_work, job_complete, rec};
    int rc = nv_api_executor_submit(g_executor, &spec, &rec->id);
    if (rc != 0) {
        delete rec;
        if (rc == ESHUTDOWN) nv_api_respond_error(r, "capability_unavailable", "the API is stopping", nullptr);
        else if (rc == EBUSY)
            nv_api_respond_error(r, "busy", kind == NV_API_JOB_CONTROL ? "the control executor queue is full"
                                                                       : "the call executor is full", nullptr);
        else nv_api_respond_error(r, "internal_error", "the job could not be submitted", nullptr);
        nv_api_request_release(r);
        return;
    }
    nv_api_request_hooks hooks{nullptr, job_cancel};
    nv_api_request_set_hooks(r, &hooks, rec);
}

void call_job(nv_api_request *r, void *) { submit_job(r, NV_API_JOB_CALL, NV_API_CLASS_CALL, 0); }
void control_job(nv_api_request *r, void *) { submit_job(r, NV_API_JOB_CONTROL, NV_API_CLASS_NORMAL, 0); }
void long_job(nv_api_request *r, void *) { submit_job(r, NV_API_JOB_CONTROL, NV_API_CLASS_LONG, 3000); }

/* GET /v1/test/stream: `chunks` chunks of `bytes` bytes, one every `every` ms, then the end. */
struct StreamRecord {
    uint32_t left, bytes, every;
};

void stream_next(nv_api_request *r, void *arg)
{
    auto *s = static_cast<StreamRecord *>(arg);
    if (s->left == 0) {
        nv_api_stream_end(r);
        nv_api_request_release(r);
        delete s;
        return;
    }
    --s->left;
    std::string text(s->bytes, 'x');
    text.back() = '\n';
    nv_api_chunk chunk{text.data(), text.size()};
    if (nv_api_stream_write(r, &chunk, 1) != 0) {
        nv_api_stream_abort(r);
        nv_api_request_release(r);
        delete s;
    }
}

void stream_drained(nv_api_request *r, void *arg)
{
    nv_api_stream_wake(r, static_cast<StreamRecord *>(arg)->every);
}

void stream_cancel(nv_api_request *r, void *arg)
{
    nv_api_request_release(r);
    delete static_cast<StreamRecord *>(arg);
}

void stream(nv_api_request *r, void *)
{
    auto *s = new StreamRecord{query_u32(r, "chunks", 3), query_u32(r, "bytes", 16), query_u32(r, "every", 10)};
    if (s->bytes == 0) s->bytes = 1;
    static const nv_api_stream_hooks hooks{stream_drained, stream_next, nullptr};
    nv_api_request_hooks rh{nullptr, stream_cancel};
    nv_api_request_set_hooks(r, &rh, s);
    if (!nv_api_respond_stream(r, 200, "text/plain", 0, &hooks, s)) {
        nv_api_request_release(r);
        delete s;
        return;
    }
    stream_next(r, s);
}

} // namespace

int test_routes_register(void *)
{
    const nv_api_route routes[] = {
        {NV_API_GET, "/v1/config", NV_API_BODY_NONE, 0, nullptr, 5000, config_get, nullptr},
        {NV_API_PUT, "/v1/config", NV_API_BODY_JSON, 1048576, nullptr, 5000, config_put, nullptr},
        {NV_API_GET, "/v1/catalogue", NV_API_BODY_NONE, 0, kCatalogueQuery, 2000, catalogue, nullptr},
        {NV_API_GET, "/v1/test/size/{bytes}", NV_API_BODY_NONE, 0, nullptr, 2000, sized, nullptr},
        {NV_API_GET, "/v1/test/call", NV_API_BODY_NONE, 0, kJobQuery, 2000, call_job, nullptr},
        {NV_API_GET, "/v1/test/control", NV_API_BODY_NONE, 0, kJobQuery, 5000, control_job, nullptr},
        {NV_API_GET, "/v1/test/long", NV_API_BODY_NONE, 0, kJobQuery, 1000, long_job, nullptr},
        {NV_API_GET, "/v1/test/stream", NV_API_BODY_NONE, 0, kStreamQuery, 2000, stream, nullptr},
    };
    for (const nv_api_route &r : routes) {
        int rc = nv_api_route_register(&r);
        if (rc != 0) return rc;
    }
    return 0;
}

void test_routes_attach(nv_api *api)
{
    g_executor = nv_api_executor_create(api);
    g_control_stop = g_shutdown_done = g_loop_stopped = false;
    /* poll, shutdown and destroy all run here: the executor's owner thread */
    g_control = std::thread([] {
        pollfd p{nv_api_executor_wake_fd(g_executor), POLLIN, 0};
        while (!g_control_stop) {
            poll(&p, 1, 1);
            nv_api_executor_poll(g_executor, nv_api_executor_now_ms());
        }
        while (nv_api_executor_shutdown(g_executor, nv_api_executor_now_ms()) == EBUSY) poll(nullptr, 0, 1);
        g_shutdown_done = true;
        while (!g_loop_stopped) poll(nullptr, 0, 1);
        nv_api_executor_destroy(g_executor);
        g_executor = nullptr;
    });
}

void test_routes_detach(void)
{
    g_control_stop = true;
    while (!g_shutdown_done) poll(nullptr, 0, 1);
}

void test_routes_destroy(void)
{
    g_loop_stopped = true;
    g_control.join();
}
