/*
 * The executor jobs of a live stream: attach, re-attach, sweep, chunk and detach. The work runs
 * on the control thread and touches only the job exchange; the completion decides on the loop.
 */
#include <cerrno>
#include <cstring>
#include <new>

#include "api/api_envelope.h"
#include "api/live/live_query.h"
#include "api/live/live_stream.h"
#include "api/pages/service_call.h"
#include "nv/nv_errno.h"

namespace {

const char *service_of(int type)
{
    static const char *const names[] = {"live.attach", "live.attach", "live.sweep", "live.chunk", "live.detach"};
    return names[type];
}

int encode(nv_api_live_stream *s, int type)
{
    size_t *n = &s->page_length;
    switch (type) {
    case NV_API_LIVE_JOB_ATTACH:
    case NV_API_LIVE_JOB_REATTACH: {
        if (!s->subscription) return EINVAL;
        nv_api_live_subscription_view view;
        nv_api_live_view(s->subscription, &view);
        int rc = nv_api_live_encode_attach(view.generation, type == NV_API_LIVE_JOB_REATTACH ? &s->attachment : nullptr,
                                           &view.query, s->page, sizeof s->page, n);
        if (rc != 0) return EINVAL;
        s->page_generation = view.generation;
        s->page_cadence_ms = view.query.cadence_ms;
        return 0;
    }
    case NV_API_LIVE_JOB_SWEEP:
        return nv_api_live_encode_sweep(&s->attachment, s->page, sizeof s->page, n) == 0 ? 0 : EINVAL;
    case NV_API_LIVE_JOB_CHUNK:
        if (!s->chunk_answer) {
            s->chunk_answer = new (std::nothrow) unsigned char[NV_API_LIVE_CHUNK_ANSWER_BYTES];
            if (!s->chunk_answer) return ENOMEM;
        }
        return nv_api_live_encode_chunk(&s->attachment, s->sweep.snapshot_id, s->rows_fetched, NV_API_LIVE_CHUNK_ROWS,
                                        NV_API_LIVE_CHUNK_BUDGET, s->page, sizeof s->page, n) == 0
                   ? 0
                   : EINVAL;
    default: return nv_api_live_encode_detach(&s->attachment, s->page, sizeof s->page, n) == 0 ? 0 : EINVAL;
    }
}

int stream_work(nv_api_job *step, void *argument)
{
    auto *s = static_cast<nv_api_live_stream *>(argument);
    if (step->step == NV_API_STEP_STOP) return 0;
    bool chunk = s->job_type == NV_API_LIVE_JOB_CHUNK;
    nv_api_service_outcome outcome =
        nv_api_service_call(s->binding->telemetry, service_of(s->job_type), s->page, s->page_length,
                            chunk ? s->chunk_answer : s->answer, chunk ? NV_API_LIVE_CHUNK_ANSWER_BYTES : sizeof s->answer);
    s->result = outcome.result;
    s->status = outcome.status;
    s->answer_length = outcome.length;
    if (s->job_type == NV_API_LIVE_JOB_SWEEP) nv_stats_get_input(&s->input);
    s->ran = true;
    return 0;
}

void fail(nv_api_live_stream *s, const char *code, const char *message, const char *reason = nullptr)
{
    nv_api_live_stream_fail(s, code, message, reason);
}

void malformed(nv_api_live_stream *s) { fail(s, "internal_error", "the Live module answered malformed data"); }

/* The executor's status and the call's result; false after failing the stream. */
bool call_succeeded(nv_api_live_stream *s, const nv_api_job_result *result)
{
    switch (result->status) {
    case NV_API_JOB_OK: break;
    case NV_API_JOB_EXPIRED: fail(s, "deadline_exceeded", "the Live query did not finish in time"); return false;
    case NV_API_JOB_SHUT_DOWN: fail(s, "capability_unavailable", "the API is stopping"); return false;
    case NV_API_JOB_NO_MEMORY: fail(s, "busy", "no Live query capacity is available"); return false;
    default: fail(s, "internal_error", "the Live query was cancelled"); return false;
    }
    if (s->result == -NV_ENOENT) {
        fail(s, "capability_unavailable", "no loaded module provides Live", "not_provided");
        return false;
    }
    if (s->result == -NV_EAGAIN) {
        fail(s, "capability_unavailable", "the Live module is not active or the engine is not admitting control calls",
             "owner_inactive");
        return false;
    }
    if (s->result != 0) {
        fail(s, "internal_error", "the Live service call failed");
        return false;
    }
    return true;
}

void module_failure(nv_api_live_stream *s, uint8_t status)
{
    if (status == 5) {
        s->attached = false;
        return fail(s, "internal_error", "the Live module no longer holds this stream's attachment", "attachment_lost");
    }
    nv_api_live_status_error mapped = nv_api_live_error_of(status);
    const char *code = mapped.code;
    const char *message = "the Live module failed";
    static const struct {
        const char *code, *message;
    } messages[] = {
        {"invalid_query", "the Live module refused the query"},
        {"capability_unavailable", "Live is unavailable"},
        {"busy", "the Live module has no free capacity"},
        {"stale_generation", "the generation is not above the accepted one"},
        {"stale_session", "the SDK session ended"},
        {"app_names_unavailable", "application names are unavailable"},
    };
    for (const auto &m : messages)
        if (strcmp(m.code, code) == 0) message = m.message;
    fail(s, code, message, strcmp(code, "invalid_query") == 0 ? "module_rejected" : mapped.reason);
}

void attach_done(nv_api_live_stream *s, const nv_api_job_result *result)
{
    nv_api_live_attached attached{};
    bool decoded = result->status == NV_API_JOB_OK && s->ran && s->result == 0 &&
                   nv_api_live_decode_attach(s->answer, s->answer_length, s->status, &attached) == 0;
    if (decoded && attached.status == 0) {
        s->attached = true;
        s->attachment = attached.attachment;
    }
    if (s->state == NV_API_LIVE_FINISHED) return;
    if (!call_succeeded(s, result)) return;
    if (!decoded) return malformed(s);
    if (attached.status != 0) return module_failure(s, attached.status);
    if (!s->event) s->event = new (std::nothrow) char[NV_API_LIVE_EVENT_BYTES];
    if (!s->event || !nv_api_live_stream_make_timer(s) || nv_api_random_token(s->epoch) != 0 ||
        !nv_api_engine_instance())
        return fail(s, "internal_error", "the Live stream could not be started");
    nv_api_sse_hooks hooks{nv_api_live_stream_on_writable, nv_api_live_stream_on_terminal};
    if (!nv_api_sse_start(&s->sse, s->request, &hooks, s)) return nv_api_live_stream_finish(s);
    s->generation = s->page_generation;
    s->cadence_ms = s->page_cadence_ms;
    s->session_id = attached.session_id;
    s->next_due = attached.first_sweep_due_ms;
    s->reset_pending = true;
    s->state = NV_API_LIVE_STREAMING;
    s->phase = NV_API_LIVE_WAITING;
    nv_api_live_stream_advance(s);
}

void retry_later(nv_api_live_stream *s)
{
    nv_api_live_stream_arm(s, NV_API_LIVE_RETRY_MS);
}

void reattach_done(nv_api_live_stream *s, const nv_api_job_result *result)
{
    if (s->state != NV_API_LIVE_STREAMING) return;
    if (result->status == NV_API_JOB_CANCELLED || result->status == NV_API_JOB_EXPIRED ||
        (result->status == NV_API_JOB_OK && s->result == -NV_EAGAIN)) {
        s->reattach_needed = true;
        return retry_later(s);
    }
    if (!call_succeeded(s, result)) return;
    nv_api_live_attached attached{};
    if (nv_api_live_decode_attach(s->answer, s->answer_length, s->status, &attached) != 0) return malformed(s);
    if (attached.status == 0) {
        if (attached.attachment.index != s->attachment.index || attached.attachment.token != s->attachment.token)
            return malformed(s);
        s->session_id = attached.session_id;
        s->next_due = attached.first_sweep_due_ms;
    } else if (attached.status == 7) {
        s->next_due = nv_api_executor_now_ms();
    } else {
        return module_failure(s, attached.status);
    }
    s->generation = s->page_generation;
    s->cadence_ms = s->page_cadence_ms;
    if (s->resets > 0) s->reason = "replaced";
    s->reset_pending = true;
    s->late = false;
    s->phase = NV_API_LIVE_WAITING;
    nv_api_live_stream_advance(s);
}

void sweep_done(nv_api_live_stream *s, const nv_api_job_result *result)
{
    if (s->state != NV_API_LIVE_STREAMING) return;
    /* A replacement cancelled this sweep; the re-attach waited for it to end. */
    if (s->reattach_needed) return nv_api_live_stream_advance(s);
    if (result->status == NV_API_JOB_CANCELLED) return;
    if (result->status == NV_API_JOB_EXPIRED) {
        s->late = true;
        s->next_due = nv_api_executor_now_ms();
        return nv_api_live_stream_advance(s);
    }
    if (result->status == NV_API_JOB_OK && s->result == -NV_EAGAIN) {
        s->late = true;
        s->next_due = nv_api_executor_now_ms() + s->cadence_ms;
        return nv_api_live_stream_advance(s);
    }
    if (!call_succeeded(s, result)) return;
    nv_api_live_sweep sweep{};
    if (nv_api_live_decode_sweep(s->answer, s->answer_length, s->status, &sweep) != 0) return malformed(s);
    if (sweep.status != 0) return module_failure(s, sweep.status);
    if (sweep.generation != s->generation) return malformed(s);
    s->degraded = s->late && sweep.sweep_error == 0;
    s->late = false;
    s->sweep = sweep;
    nv_api_live_stream_input_step(s);
    s->rows_fetched = 0;
    s->chunks_sent = 0;
    s->snapshot_bytes = 0;
    s->sweep_time = nv_api_executor_now_ms();
    s->phase = NV_API_LIVE_TAKEN;
    nv_api_live_stream_advance(s);
}

void chunk_done(nv_api_live_stream *s, const nv_api_job_result *result)
{
    if (s->state != NV_API_LIVE_STREAMING) return;
    if (s->reattach_needed) return nv_api_live_stream_advance(s);
    if (s->phase != NV_API_LIVE_FETCHING || result->status == NV_API_JOB_CANCELLED) return;
    if (result->status == NV_API_JOB_EXPIRED || (result->status == NV_API_JOB_OK && s->result == -NV_EAGAIN))
        return retry_later(s);
    if (!call_succeeded(s, result)) return;
    nv_api_live_chunk chunk{};
    if (nv_api_live_decode_chunk(s->chunk_answer, s->answer_length, s->status, &s->sweep, &chunk) != 0)
        return malformed(s);
    if (chunk.status != 0) return module_failure(s, chunk.status);
    if (chunk.first_row != s->rows_fetched || chunk.row_count == 0 || !nv_api_live_stream_chunk_event(s, &chunk))
        return malformed(s);
    s->rows_fetched += chunk.row_count;
    s->chunks_sent += 1;
    nv_api_live_stream_advance(s);
}

void stream_complete(nv_api *api, void *argument, const nv_api_job_result *result)
{
    auto *s = static_cast<nv_api_live_stream *>(argument);
    s->in_flight = false;
    if (!api) {
        /* The loop and its timers are gone: nothing can be detached or freed through it. */
        s->loop = nullptr;
        s->timer = nullptr;
        nv_api_live_detach(s->subscription, s->state == NV_API_LIVE_STREAMING);
        s->subscription = nullptr;
        nv_api_request_release(s->request);
        s->state = NV_API_LIVE_FINISHED;
        s->attached = false;
        s->references = 1;
        nv_api_live_stream_leave(s);
        return;
    }
    nv_api_live_stream_enter(s);
    switch (s->job_type) {
    case NV_API_LIVE_JOB_ATTACH: attach_done(s, result); break;
    case NV_API_LIVE_JOB_REATTACH: reattach_done(s, result); break;
    case NV_API_LIVE_JOB_SWEEP: sweep_done(s, result); break;
    case NV_API_LIVE_JOB_CHUNK: chunk_done(s, result); break;
    default: s->attached = false; break;
    }
    nv_api_live_stream_leave(s);
}

} // namespace

int nv_api_live_stream_submit(nv_api_live_stream *s, int type)
{
    int rc = encode(s, type);
    if (rc != 0) return rc;
    s->job_type = type;
    s->result = 0;
    s->status = 0;
    s->answer_length = 0;
    s->ran = false;
    nv_api_job_spec spec{NV_API_JOB_CALL, NV_API_CLASS_CALL, 0, stream_work, stream_complete, s};
    rc = nv_api_executor_submit(s->executor, &spec, &s->job_id);
    if (rc == 0) s->in_flight = true;
    return rc;
}

void nv_api_live_stream_attach_start(nv_api_live_stream *s)
{
    int rc = nv_api_live_stream_submit(s, NV_API_LIVE_JOB_ATTACH);
    if (rc == 0) {
        s->reattach_needed = false;
    } else if (rc == ENOMEM) {
        fail(s, "internal_error", "the Live stream is out of memory");
    } else if (rc == EBUSY) {
        if (nv_api_live_stream_make_timer(s)) nv_api_live_stream_arm(s, NV_API_LIVE_RETRY_MS);
        else fail(s, "internal_error", "the Live stream is out of memory");
    } else if (rc == ESHUTDOWN) {
        fail(s, "capability_unavailable", "the API is stopping");
    } else {
        fail(s, "internal_error", "the Live request could not be encoded");
    }
}

void nv_api_live_stream_start_job(nv_api_live_stream *s, int type)
{
    int rc = nv_api_live_stream_submit(s, type);
    if (rc == 0) {
        if (type == NV_API_LIVE_JOB_REATTACH) s->reattach_needed = false;
    } else if (rc == EBUSY) {
        if (type == NV_API_LIVE_JOB_SWEEP) s->late = true;
        nv_api_live_stream_arm(s, NV_API_LIVE_RETRY_MS);
    } else if (rc == ESHUTDOWN) {
        fail(s, "capability_unavailable", "the API is stopping");
    } else if (rc == ENOMEM) {
        fail(s, "internal_error", "the Live stream is out of memory");
    } else {
        fail(s, "internal_error", "the Live request could not be encoded");
    }
}
