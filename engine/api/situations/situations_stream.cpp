/*
 * GET /v1/situations/events: the plug-in's situations queue as one server-sent-event stream.
 * The stream pulls a batch, writes its events as fast as the client takes them, and polls
 * again; a slow client holds back the pulls instead of growing memory.
 */
#include <cstdlib>
#include <cstring>
#include <new>

#include <event2/event.h>

#include "api/api_envelope.h"
#include "api/api_executor.h"
#include "api/api_json.h"
#include "api/api_sse.h"
#include "api/api_transport.h"
#include "api/pages/service_pages.h"
#include "api/service/api_service.h"
#include "api/situations/situations_internal.h"
#include "nv/nv_errno.h"

namespace {

constexpr uint32_t kPollMs = 500;
constexpr uint32_t kRetryMs = 100;

enum stream_state { OPENING, STREAMING, FINISHED };

struct situations_stream {
    const nv_api_route_binding *binding;
    nv_api_executor *executor;
    nv_api *loop;
    nv_api_request *request; /* held until the stream finishes */
    event *timer;
    nv_api_sse sse;
    stream_state state;
    int callbacks; /* running on the record now */

    uint64_t epoch, after, baseline;
    const char *hello; /* pending hello reason */
    bool pull_at_once, retry_pending, job_in_flight;
    uint64_t job_id;

    uint8_t pull[NV_API_SITUATIONS_REQUEST_BYTES];
    uint8_t *answer; /* reused for every pull */
    nv_api_service_outcome outcome;
    bool called;

    nv_api_situations_batch batch;
    size_t entry_at;
    bool entries_pending;

    bool event_pending;
    const char *event_name;
    char event_id[NV_API_SITUATION_ID_CHARS + 1]; /* empty: no id */
    const char *event_data;
    size_t event_length;
    char *event_text; /* owned JSON text of a hello, dropped or error event */
};

situations_stream *g_open = nullptr;

void run_emission(situations_stream *s);
void start_pull(situations_stream *s);

void drop_event(situations_stream *s)
{
    cJSON_free(s->event_text);
    s->event_text = nullptr;
    s->event_pending = false;
}

void free_if_done(situations_stream *s)
{
    if (s->state != FINISHED || s->callbacks > 0 || s->job_in_flight) return;
    free(s->answer);
    delete s;
}

void finish(situations_stream *s)
{
    if (s->state == FINISHED) return;
    s->state = FINISHED;
    if (g_open == s) g_open = nullptr;
    if (s->timer) {
        event_free(s->timer);
        s->timer = nullptr;
    }
    if (s->request) {
        nv_api_request *request = s->request;
        s->request = nullptr;
        nv_api_request_release(request);
    }
    if (s->job_in_flight) nv_api_executor_cancel(s->executor, s->job_id);
    drop_event(s);
}

/* Before the stream started: an ordinary error answer; afterwards an error event that ends it. */
void fail(situations_stream *s, const nv_api_failure &failure)
{
    if (s->state == OPENING) {
        nv_api_respond_failure(s->request, &failure);
    } else if (s->state == STREAMING) {
        drop_event(s);
        cJSON *data = cJSON_CreateObject();
        char *text = nullptr;
        if (data && cJSON_AddStringToObject(data, "code", failure.code) &&
            cJSON_AddStringToObject(data, "message", failure.message) &&
            (!failure.reason || cJSON_AddStringToObject(data, "reason", failure.reason)))
            text = cJSON_PrintUnformatted(data);
        cJSON_Delete(data);
        if (text) nv_api_sse_fail(&s->sse, nullptr, text, strlen(text));
        else nv_api_sse_abort(&s->sse);
        cJSON_free(text);
    }
    finish(s);
}

void on_timer(evutil_socket_t, short, void *argument);

bool make_timer(situations_stream *s)
{
    if (!s->timer) s->timer = evtimer_new(nv_api_event_base(s->loop), on_timer, s);
    return s->timer != nullptr;
}

bool arm(situations_stream *s, uint32_t ms)
{
    if (!make_timer(s)) return false;
    timeval tv{time_t(ms / 1000), suseconds_t((ms % 1000) * 1000)};
    return evtimer_add(s->timer, &tv) == 0;
}

void retry_later(situations_stream *s, uint32_t ms)
{
    if (s->state == STREAMING) s->retry_pending = true;
    if (!arm(s, ms)) fail(s, nv_api_situations_no_memory);
}

/* The pending event becomes a hello, dropped or error text; false when out of memory. */
bool compose(situations_stream *s, const char *name, cJSON *data)
{
    char *text = data ? cJSON_PrintUnformatted(data) : nullptr;
    cJSON_Delete(data);
    if (!text) return false;
    s->event_text = text;
    s->event_pending = true;
    s->event_name = name;
    s->event_id[0] = '\0';
    s->event_data = text;
    s->event_length = strlen(text);
    return true;
}

bool compose_hello(situations_stream *s)
{
    char epoch[17], dropped[21];
    nv_api_situation_epoch_format(s->epoch, epoch);
    nv_api_u64_format(s->baseline, dropped);
    const char *instance = nv_api_engine_instance();
    cJSON *data = cJSON_CreateObject();
    if (!instance || !data || !cJSON_AddStringToObject(data, "engine_instance", instance) ||
        !cJSON_AddStringToObject(data, "epoch", epoch) || !cJSON_AddNumberToObject(data, "queued", s->batch.queued) ||
        !cJSON_AddStringToObject(data, "dropped_total", dropped) ||
        !cJSON_AddStringToObject(data, "reason", s->hello)) {
        cJSON_Delete(data);
        return false;
    }
    return compose(s, "hello", data);
}

bool compose_dropped(situations_stream *s)
{
    uint64_t total = s->batch.dropped;
    uint64_t grown = total > s->baseline ? total - s->baseline : 0;
    cJSON *data = cJSON_CreateObject();
    if (!data || !nv_api_json_add_u64(data, "dropped_total", total) || !nv_api_json_add_u64(data, "dropped", grown)) {
        cJSON_Delete(data);
        return false;
    }
    return compose(s, "dropped", data);
}

/* The next entry as a situation event; false for an entry that is not one JSON object's text. */
bool compose_situation(situations_stream *s, const nv_api_situation &entry)
{
    const char *text = entry.json.bytes;
    uint32_t n = entry.json.length;
    if (n < 2 || text[0] != '{' || text[n - 1] != '}' ||
        !nv_api_utf8_valid(reinterpret_cast<const unsigned char *>(text), n))
        return false;
    s->event_pending = true;
    s->event_name = "situation";
    nv_api_situation_id_format(s->epoch, entry.sequence, s->event_id);
    s->event_data = text;
    s->event_length = n;
    return true;
}

/* Writes the pending event; true to go on emitting. */
bool write_pending(situations_stream *s)
{
    int rc = nv_api_sse_event(&s->sse, s->event_id[0] ? s->event_id : nullptr, s->event_name, s->event_data,
                              s->event_length);
    if (rc == 0) {
        drop_event(s);
        return true;
    }
    if (rc == EBUSY || rc == ENOTCONN) return false;
    if (rc == ENOBUFS) {
        if (!arm(s, kRetryMs)) fail(s, nv_api_situations_no_memory);
        return false;
    }
    if (rc == EMSGSIZE) fail(s, nv_api_failure{"response_too_large", "a situation exceeds 1 MiB", nullptr});
    else fail(s, nv_api_situations_malformed);
    return false;
}

void run_emission(situations_stream *s)
{
    while (s->state == STREAMING && nv_api_sse_open(&s->sse)) {
        if (s->event_pending) {
            if (!nv_api_sse_writable(&s->sse) || !write_pending(s)) return;
        } else if (s->hello) {
            if (!compose_hello(s)) return fail(s, nv_api_situations_no_memory);
            s->hello = nullptr;
        } else if (s->entries_pending) {
            nv_api_situation entry;
            if (s->batch.dropped != s->baseline) {
                if (!compose_dropped(s)) return fail(s, nv_api_situations_no_memory);
                s->baseline = s->batch.dropped;
            } else if (nv_api_situations_entry_next(&s->batch, &s->entry_at, &entry) == 1) {
                if (!compose_situation(s, entry)) return fail(s, nv_api_situations_malformed);
            } else {
                s->entries_pending = false;
            }
        } else if (s->job_in_flight || s->retry_pending) {
            return;
        } else if (s->pull_at_once) {
            return start_pull(s);
        } else {
            s->pull_at_once = false;
            return retry_later(s, kPollMs);
        }
    }
}

int pull_work(nv_api_job *job, void *argument)
{
    auto *s = static_cast<situations_stream *>(argument);
    if (job->step == NV_API_STEP_STOP) return 0;
    s->outcome = nv_api_service_call(s->binding->telemetry, "situations.pull", s->pull, sizeof s->pull, s->answer,
                                     NV_API_SITUATIONS_BATCH_MAX);
    s->called = true;
    return 0;
}

void take_batch(situations_stream *s, const nv_api_situations_batch &batch)
{
    s->batch = batch;
    s->entry_at = 0;
    /* an empty batch names no last entry: the cursor stays where it is */
    if (batch.count != 0) s->after = batch.last_sequence;
    s->pull_at_once = batch.more;
    s->entries_pending = true;
}

void sse_drained(nv_api_sse *, void *argument)
{
    auto *s = static_cast<situations_stream *>(argument);
    ++s->callbacks;
    run_emission(s);
    --s->callbacks;
    free_if_done(s);
}

void sse_terminal(nv_api_sse *sse, const char *reason, void *)
{
    static const char kMessage[] = "the client is no longer authorized";
    cJSON *data = cJSON_CreateObject();
    char *text = nullptr;
    if (data && cJSON_AddStringToObject(data, "code", reason) && cJSON_AddStringToObject(data, "message", kMessage))
        text = cJSON_PrintUnformatted(data);
    cJSON_Delete(data);
    if (text) nv_api_sse_event(sse, nullptr, "error", text, strlen(text));
    cJSON_free(text);
}

/* The first batch starts the event stream. */
void open_stream(situations_stream *s, const nv_api_situations_batch &batch)
{
    if (!make_timer(s) || !nv_api_engine_instance()) {
        fail(s, nv_api_failure{"internal_error", "the situations stream could not be started", nullptr});
        return;
    }
    static const nv_api_sse_hooks hooks{sse_drained, sse_terminal};
    if (!nv_api_sse_start(&s->sse, s->request, &hooks, s)) return finish(s);
    s->state = STREAMING;
    s->epoch = batch.epoch;
    s->baseline = batch.dropped;
    take_batch(s, batch);
}

void on_batch(situations_stream *s, const nv_api_situations_batch &batch)
{
    if (s->state == OPENING) return open_stream(s, batch);
    if (batch.epoch == s->epoch) return take_batch(s, batch);
    s->epoch = batch.epoch;
    s->after = 0;
    s->baseline = batch.dropped;
    s->batch = batch;
    s->hello = "epoch_changed";
    s->pull_at_once = true;
    s->entries_pending = false;
}

void on_answer(situations_stream *s, const nv_api_job_result *result)
{
    bool streaming = s->state == STREAMING;
    int status = result->status == NV_API_JOB_OK && !s->called ? NV_API_JOB_EXPIRED : result->status;
    if (status != NV_API_JOB_OK) {
        if (streaming && (status == NV_API_JOB_CANCELLED || status == NV_API_JOB_EXPIRED ||
                          status == NV_API_JOB_NO_MEMORY))
            return retry_later(s, kPollMs);
        return fail(s, nv_api_situations_job_failure(status));
    }
    if (s->outcome.result != 0) {
        if (streaming && s->outcome.result == -NV_EAGAIN) return retry_later(s, kPollMs);
        return fail(s, nv_api_situations_call_failure(s->outcome.result));
    }
    nv_api_situations_batch batch;
    if (nv_api_situations_batch_check(s->outcome.status, s->answer, s->outcome.length, &batch) != 0)
        return fail(s, nv_api_situations_malformed);
    if (batch.missing) {
        if (streaming) return retry_later(s, kPollMs);
        return fail(s, nv_api_situations_queue_unavailable);
    }
    on_batch(s, batch);
}

void pull_complete(nv_api *api, void *argument, const nv_api_job_result *result)
{
    auto *s = static_cast<situations_stream *>(argument);
    s->job_in_flight = false;
    if (!api) {
        /* the loop and its event base are gone: the timer went with them */
        s->timer = nullptr;
        finish(s);
    }
    if (s->state == FINISHED) return free_if_done(s);
    ++s->callbacks;
    on_answer(s, result);
    run_emission(s);
    --s->callbacks;
    free_if_done(s);
}

void start_pull(situations_stream *s)
{
    if (!s->answer) s->answer = static_cast<uint8_t *>(malloc(NV_API_SITUATIONS_BATCH_MAX));
    if (!s->answer) return fail(s, nv_api_situations_no_memory);
    nv_api_situations_pull_encode(s->after, s->pull);
    s->called = false;
    s->pull_at_once = false;
    nv_api_job_spec spec{NV_API_JOB_CALL, NV_API_CLASS_CALL, 0, pull_work, pull_complete, s};
    int rc = nv_api_executor_submit(s->executor, &spec, &s->job_id);
    if (rc == 0) {
        s->job_in_flight = true;
        return;
    }
    if (rc == EBUSY) return retry_later(s, kRetryMs);
    fail(s, nv_api_situations_submit_failure(rc));
}

void on_timer(evutil_socket_t, short, void *argument)
{
    auto *s = static_cast<situations_stream *>(argument);
    ++s->callbacks;
    if (s->state == OPENING) {
        if (!s->job_in_flight) start_pull(s);
    } else {
        if (s->retry_pending) {
            s->retry_pending = false;
            s->pull_at_once = true;
        }
        run_emission(s);
    }
    --s->callbacks;
    free_if_done(s);
}

void on_expire(nv_api_request *, void *argument)
{
    auto *s = static_cast<situations_stream *>(argument);
    if (s->state != OPENING || s->job_in_flight) return;
    ++s->callbacks;
    fail(s, nv_api_failure{"busy", "no situations query capacity is available", nullptr});
    --s->callbacks;
    free_if_done(s);
}

void on_cancel(nv_api_request *, void *argument)
{
    auto *s = static_cast<situations_stream *>(argument);
    ++s->callbacks;
    finish(s);
    --s->callbacks;
    free_if_done(s);
}

void refuse(nv_api_request *request, const nv_api_failure &failure)
{
    nv_api_respond_failure(request, &failure);
    nv_api_request_release(request);
}

} // namespace

uint32_t nv_api_situations_streams_in_use(void) { return g_open ? 1 : 0; }

void nv_api_situations_events_handle(nv_api_request *request, void *context)
{
    auto *binding = static_cast<const nv_api_route_binding *>(context);
    nv_api_service *service = binding->service();
    nv_api_executor *executor = service ? nv_api_service_executor(service) : nullptr;
    if (!executor) return refuse(request, nv_api_failure{"capability_unavailable", "the API executor is not running", nullptr});
    if (g_open) return refuse(request, nv_api_failure{"stream_attached", "another situations stream is open", nullptr});
    if (nv_api_streams_free(service) == 0)
        return refuse(request, nv_api_failure{"busy", "every stream allowed by limits.max_streams is in use",
                                              "max_streams"});
    auto *s = new (std::nothrow) situations_stream{};
    if (!s) return refuse(request, nv_api_situations_no_memory);
    s->binding = binding;
    s->executor = executor;
    s->loop = nv_api_request_loop(request);
    s->request = request;
    s->hello = nv_api_request_header(request, "Last-Event-ID") ? "reconnect" : "initial";
    g_open = s;
    nv_api_request_hooks hooks{on_expire, on_cancel};
    nv_api_request_set_hooks(request, &hooks, s);
    ++s->callbacks;
    start_pull(s);
    --s->callbacks;
    free_if_done(s);
}
