/*
 * The driver of a live stream: sends the pending event, then starts the next job or builds the
 * next event, until it has to wait for the transport, a job or the timer. Failing, finishing
 * and the reference count that keeps the stream alive while a callback runs live here too.
 */
#include <cerrno>
#include <cstring>

#include <event2/event.h>

#include "api/api_envelope.h"
#include "api/live/live_stream.h"

namespace {

void timer_fire(evutil_socket_t, short, void *argument)
{
    auto *s = static_cast<nv_api_live_stream *>(argument);
    nv_api_live_stream_enter(s);
    if (s->state == NV_API_LIVE_ATTACHING) {
        if (!s->in_flight) nv_api_live_stream_attach_start(s);
    } else {
        nv_api_live_stream_advance(s);
    }
    nv_api_live_stream_leave(s);
}

void free_timer(nv_api_live_stream *s)
{
    if (!s->timer) return;
    if (s->loop) event_free(s->timer);
    s->timer = nullptr;
}

/* Sends the pending event; true to go on, false to wait (or after failing). */
bool send_pending(nv_api_live_stream *s)
{
    if (!nv_api_sse_writable(&s->sse)) return false;
    char id[64];
    nv_api_live_stream_event_id(s, id, sizeof id);
    const char *name = nv_api_live_stream_event_name(s->pending_kind);
    uint64_t size = strlen(id) + strlen(name) + s->event_length + 21;
    bool reset = s->pending_kind == NV_API_LIVE_EVENT_RESET;
    if (!reset && s->snapshot_bytes + size > NV_API_LIVE_SNAPSHOT_CAP) {
        nv_api_live_stream_fail(s, "response_too_large", "the logical snapshot exceeds 32 MiB encoded", nullptr);
        return false;
    }
    int rc = nv_api_sse_event(&s->sse, id, name, s->event, s->event_length);
    if (rc == 0) {
        s->pending = false;
        if (!reset) s->snapshot_bytes += size;
        if (s->pending_kind == NV_API_LIVE_EVENT_END) nv_api_live_stream_unit_end(s);
        if (reset) {
            s->reset_pending = false;
            ++s->resets;
        }
        return true;
    }
    if (rc == EBUSY || rc == ENOTCONN) return false;
    if (rc == ENOBUFS) {
        nv_api_live_stream_arm(s, NV_API_LIVE_RETRY_MS);
        return false;
    }
    if (rc == EMSGSIZE) nv_api_live_stream_fail(s, "response_too_large", "a Live event exceeds 1 MiB encoded", nullptr);
    else nv_api_live_stream_fail(s, "internal_error", "a Live event could not be written", nullptr);
    return false;
}

/* One step by phase; true to go on. */
bool phase_step(nv_api_live_stream *s)
{
    switch (s->phase) {
    case NV_API_LIVE_WAITING: {
        uint64_t now = nv_api_executor_now_ms();
        if (s->next_due > now) nv_api_live_stream_arm(s, s->next_due - now);
        else nv_api_live_stream_start_job(s, NV_API_LIVE_JOB_SWEEP);
        return false;
    }
    case NV_API_LIVE_TAKEN:
        if (!nv_api_sse_writable(&s->sse) || !nv_api_sse_unit_begin(&s->sse)) return false;
        s->unit_open = true;
        if (!nv_api_live_stream_begin_event(s)) {
            nv_api_live_stream_fail(s, "internal_error", "snapshot_begin could not be built", nullptr);
            return false;
        }
        s->phase = s->sweep.row_count > 0 ? NV_API_LIVE_FETCHING : NV_API_LIVE_CLOSING;
        return true;
    case NV_API_LIVE_FETCHING:
        if (s->rows_fetched < s->sweep.row_count) {
            nv_api_live_stream_start_job(s, NV_API_LIVE_JOB_CHUNK);
            return false;
        }
        s->phase = NV_API_LIVE_CLOSING;
        return true;
    case NV_API_LIVE_CLOSING:
        if (!nv_api_live_stream_end_event(s)) {
            nv_api_live_stream_fail(s, "internal_error", "snapshot_end could not be built", nullptr);
            return false;
        }
        s->phase = NV_API_LIVE_SCHEDULING;
        return true;
    default: {
        if (!nv_api_sse_writable(&s->sse)) return false;
        uint64_t due = s->sweep.next_due_ms;
        if (s->degraded && due > s->sweep_time + 1000) due = s->sweep_time + 1000;
        if (due <= nv_api_executor_now_ms()) s->late = true;
        s->next_due = due;
        s->degraded = false;
        s->phase = NV_API_LIVE_WAITING;
        return true;
    }
    }
}

} // namespace

bool nv_api_live_stream_make_timer(nv_api_live_stream *s)
{
    if (s->timer) return true;
    if (!s->loop) return false;
    s->timer = evtimer_new(nv_api_event_base(s->loop), timer_fire, s);
    return s->timer != nullptr;
}

bool nv_api_live_stream_arm(nv_api_live_stream *s, uint64_t delay_ms)
{
    timeval tv{time_t(delay_ms / 1000), suseconds_t((delay_ms % 1000) * 1000)};
    if (nv_api_live_stream_make_timer(s) && evtimer_add(s->timer, &tv) == 0) return true;
    nv_api_live_stream_fail(s, "internal_error", "the Live stream is out of memory", nullptr);
    return false;
}

void nv_api_live_stream_unit_end(nv_api_live_stream *s)
{
    if (!s->unit_open) return;
    s->unit_open = false;
    nv_api_sse_unit_end(&s->sse);
}

void nv_api_live_stream_drop_pending(nv_api_live_stream *s)
{
    if (!s->pending) return;
    s->pending = false;
    --s->sequence;
}

void nv_api_live_stream_advance(nv_api_live_stream *s)
{
    while (s->state == NV_API_LIVE_STREAMING) {
        if (s->pending) {
            if (!send_pending(s)) return;
            continue;
        }
        if (s->in_flight) return;
        if (s->reattach_needed) return nv_api_live_stream_start_job(s, NV_API_LIVE_JOB_REATTACH);
        if (s->reset_pending) {
            if (!nv_api_live_stream_reset_event(s))
                return nv_api_live_stream_fail(s, "internal_error", "the reset event could not be built", nullptr);
            continue;
        }
        if (!phase_step(s)) return;
    }
}

void nv_api_live_stream_fail(nv_api_live_stream *s, const char *code, const char *message, const char *reason)
{
    if (s->state == NV_API_LIVE_FINISHED) return;
    if (s->state == NV_API_LIVE_ATTACHING) {
        nv_api_failure failure{code, message, reason};
        nv_api_respond_failure(s->request, &failure);
    } else {
        nv_api_live_stream_drop_pending(s);
        bool sent = false;
        if (nv_api_sse_writable(&s->sse) && nv_api_live_stream_error_event(s, code, message, reason)) {
            char id[64];
            nv_api_live_stream_event_id(s, id, sizeof id);
            s->pending = false;
            sent = nv_api_sse_fail(&s->sse, id, s->event, s->event_length) == 0;
        }
        if (!sent) nv_api_sse_abort(&s->sse);
    }
    nv_api_live_stream_finish(s);
}

void nv_api_live_stream_finish(nv_api_live_stream *s)
{
    if (s->state == NV_API_LIVE_FINISHED) return;
    bool streaming = s->state == NV_API_LIVE_STREAMING;
    s->state = NV_API_LIVE_FINISHED;
    s->pending = false;
    free_timer(s);
    nv_api_live_detach(s->subscription, streaming);
    s->subscription = nullptr;
    nv_api_request_release(s->request);
    if (s->in_flight) nv_api_executor_cancel(s->executor, s->job_id);
    delete[] s->event;
    s->event = nullptr;
}

void nv_api_live_stream_enter(nv_api_live_stream *s) { ++s->references; }

void nv_api_live_stream_leave(nv_api_live_stream *s)
{
    if (s->references > 0 && --s->references > 0) return;
    if (s->state != NV_API_LIVE_FINISHED || s->in_flight) return;
    if (s->attached && s->loop) {
        int rc = nv_api_live_stream_submit(s, NV_API_LIVE_JOB_DETACH);
        if (rc == 0) {
            free_timer(s);
            return;
        }
        timeval retry{0, suseconds_t(NV_API_LIVE_RETRY_MS * 1000)};
        if (rc == EBUSY && nv_api_live_stream_make_timer(s) && evtimer_add(s->timer, &retry) == 0) return;
        s->attached = false;
    }
    free_timer(s);
    delete[] s->chunk_answer;
    delete[] s->event;
    delete s;
}
