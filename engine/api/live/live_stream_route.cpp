/*
 * GET /v1/live/subscriptions/{id}/events and the callbacks that reach a live stream from the
 * router, the SSE layer and the subscription table.
 */
#include <cerrno>
#include <cstring>
#include <new>

#include <event2/event.h>

#include "api/live/live_stream.h"
#include "api/service/api_service.h"

namespace {

const nv_api_route_binding *g_binding;

void on_deadline(nv_api_request *, void *argument)
{
    auto *s = static_cast<nv_api_live_stream *>(argument);
    nv_api_live_stream_enter(s);
    if (s->state == NV_API_LIVE_ATTACHING && !s->in_flight)
        nv_api_live_stream_fail(s, "busy", "no Live query capacity is available", nullptr);
    nv_api_live_stream_leave(s);
}

void on_cancel(nv_api_request *, void *argument)
{
    auto *s = static_cast<nv_api_live_stream *>(argument);
    nv_api_live_stream_enter(s);
    nv_api_live_stream_finish(s);
    nv_api_live_stream_leave(s);
}

void on_replaced(nv_api_live_subscription *subscription, nv_api_live_stream *s, void *)
{
    if (s->state == NV_API_LIVE_FINISHED || s->subscription != subscription) return;
    nv_api_live_stream_enter(s);
    s->reattach_needed = true;
    if (s->state == NV_API_LIVE_STREAMING) {
        if (s->in_flight && (s->job_type == NV_API_LIVE_JOB_SWEEP || s->job_type == NV_API_LIVE_JOB_CHUNK))
            nv_api_executor_cancel(s->executor, s->job_id);
        nv_api_live_stream_drop_pending(s);
        if (s->phase != NV_API_LIVE_WAITING) {
            nv_api_live_stream_unit_end(s);
            s->degraded = false;
            s->phase = NV_API_LIVE_WAITING;
        }
        if (s->timer) evtimer_del(s->timer);
        nv_api_live_stream_advance(s);
    }
    nv_api_live_stream_leave(s);
}

void on_deleted(nv_api_live_stream *s, void *)
{
    nv_api_live_stream_enter(s);
    s->subscription = nullptr;
    if (s->state == NV_API_LIVE_ATTACHING) {
        nv_api_respond_error(s->request, "not_found", "the Live subscription was deleted", nullptr);
    } else if (s->state == NV_API_LIVE_STREAMING) {
        nv_api_live_stream_drop_pending(s);
        nv_api_sse_close(&s->sse);
    }
    nv_api_live_stream_finish(s);
    nv_api_live_stream_leave(s);
}

void events_handle(nv_api_request *request, void *)
{
    nv_api_service *service = g_binding->service ? g_binding->service() : nullptr;
    nv_api_executor *executor = service ? nv_api_service_executor(service) : nullptr;
    if (!executor) {
        nv_api_respond_error(request, "capability_unavailable", "the API executor is not running", nullptr);
        return nv_api_request_release(request);
    }
    auto *s = new (std::nothrow) nv_api_live_stream{};
    if (!s) {
        nv_api_respond_error(request, "internal_error", "the Live stream is out of memory", nullptr);
        return nv_api_request_release(request);
    }
    nv_api_live_subscription *subscription = nullptr;
    int rc = nv_api_live_attach(nv_api_request_param(request, "id"), s, &subscription);
    if (rc != 0) {
        delete s;
        if (rc == ENOENT) nv_api_respond_error(request, "not_found", "no such Live subscription", nullptr);
        else if (rc == EBUSY)
            nv_api_respond_error(request, "stream_attached", "another events stream is attached to this subscription",
                                 nullptr);
        else nv_api_respond_error(request, "internal_error", "the subscription could not be attached", nullptr);
        return nv_api_request_release(request);
    }
    s->binding = g_binding;
    s->executor = executor;
    s->loop = nv_api_request_loop(request);
    s->request = request;
    s->subscription = subscription;
    s->reason = subscription->reconnects > 0 || nv_api_request_header(request, "Last-Event-ID") ? "reconnect" : "initial";
    nv_api_request_hooks hooks{on_deadline, on_cancel};
    nv_api_request_set_hooks(request, &hooks, s);
    nv_api_live_stream_enter(s);
    nv_api_live_stream_attach_start(s);
    nv_api_live_stream_leave(s);
}

} // namespace

void nv_api_live_stream_on_writable(nv_api_sse *, void *argument)
{
    auto *s = static_cast<nv_api_live_stream *>(argument);
    nv_api_live_stream_enter(s);
    nv_api_live_stream_advance(s);
    nv_api_live_stream_leave(s);
}

void nv_api_live_stream_on_terminal(nv_api_sse *, const char *code, void *argument)
{
    auto *s = static_cast<nv_api_live_stream *>(argument);
    if (s->state != NV_API_LIVE_STREAMING || !code || strcmp(code, "authentication_rejected") != 0) return;
    nv_api_live_stream_enter(s);
    nv_api_live_stream_fail(s, code, "the client is no longer authorized", nullptr);
    nv_api_live_stream_leave(s);
}

int nv_api_live_stream_register(const nv_api_route_binding *binding)
{
    if (!binding || !binding->telemetry || !binding->service) return EINVAL;
    static nv_api_route_binding kept;
    kept = *binding;
    g_binding = &kept;
    nv_api_route route{NV_API_GET, "/v1/live/subscriptions/{id}/events", NV_API_BODY_NONE, 0, nullptr, 2000,
                       events_handle, nullptr};
    int rc = nv_api_route_register(&route);
    if (rc != 0) return rc;
    nv_api_live_stream_hooks hooks{on_replaced, on_deleted};
    nv_api_live_set_stream_hooks(&hooks, nullptr);
    return 0;
}
