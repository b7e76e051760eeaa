/* Publication and rollback: one long control job sends the command and keeps polling the plug-in
 * until the transaction is done. The route's own deadline may answer 202 from the snapshot first;
 * the job then carries on and its completion only frees it. */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "api/api_executor.h"
#include "api/pages/service_call.h"
#include "api/policy/policy_internal.h"

namespace {

constexpr uint32_t kPollCapMs = 1000;

struct publication_job {
    nv_api_request *request;
    nv_api_executor *executor;
    uint64_t id;
    const char *service;
    int operation;
    char transaction_id[37];
    uint8_t *page;
    size_t page_length;
    bool command_sent, not_started, accepted;
    policy_call latest;
    /* written before progress 1 is reported, never afterwards */
    nv_api_policy_transaction snapshot;
    char snapshot_message[192];
};

void free_page(publication_job *job)
{
    free(job->page);
    job->page = nullptr;
}

bool carries_transaction(const policy_call &call)
{
    return call.result == 0 && !call.malformed && call.answer.body_kind == NV_API_POLICY_BODY_TRANSACTION;
}

bool done(const policy_call &call) { return carries_transaction(call) && (call.answer.transaction.flags & 1); }

uint32_t next_delay(const policy_call &call)
{
    uint32_t hint = call.answer.transaction.poll_hint_ms;
    return hint < kPollCapMs ? hint : kPollCapMs;
}

/* 0 to finish, 1 to be stepped again after job->delay_ms. */
int poll(nv_api_job *job, publication_job *p)
{
    bool run = job->step == NV_API_STEP_RUN;
    nv_api_policy_request request{NV_API_POLICY_POLL, !run, p->transaction_id, nullptr, nullptr, 0};
    uint8_t page[NV_API_POLICY_REQUEST_HEADER];
    if (nv_api_policy_request_encode(&request, page, sizeof page) < 0) return 0;
    policy_call_run(&p->latest, p->service, page, sizeof page, NV_API_POLICY_ASKED_COMMAND, p->operation,
                    p->transaction_id);
    if (!carries_transaction(p->latest) || done(p->latest) || !run) return 0;
    job->delay_ms = next_delay(p->latest);
    return 1;
}

int send_command(nv_api_job *job, publication_job *p)
{
    if (job->step == NV_API_STEP_STOP || nv_api_job_stop_requested(job)) {
        p->not_started = true;
        return 0;
    }
    p->command_sent = true;
    policy_call_run(&p->latest, p->service, p->page, p->page_length, NV_API_POLICY_ASKED_COMMAND, p->operation,
                    p->transaction_id);
    free_page(p);
    if (!carries_transaction(p->latest) || p->latest.status > 1) return 0;
    p->accepted = true;
    if (done(p->latest)) return 0;
    p->snapshot = p->latest.answer.transaction;
    memcpy(p->snapshot_message, p->latest.answer.message, sizeof p->snapshot_message);
    nv_api_job_set_progress(job, 1);
    if (job->step != NV_API_STEP_RUN) return poll(job, p);
    job->delay_ms = next_delay(p->latest);
    return 1;
}

int work(nv_api_job *job, void *argument)
{
    auto *p = static_cast<publication_job *>(argument);
    if (!p->command_sent && !p->not_started) return send_command(job, p);
    return poll(job, p);
}

void answer_not_started(nv_api_request *request)
{
    nv_api_respond_error(request, "deadline_exceeded", "the publication did not start in time; nothing changed",
                         nullptr);
}

void answer(nv_api_request *request, const publication_job &p)
{
    if (p.not_started || !p.command_sent) return answer_not_started(request);
    const policy_call &latest = p.latest;
    if (p.accepted) {
        if (!done(latest)) return policy_answer_transaction(request, 202, p.snapshot, p.snapshot_message);
        const nv_api_policy_transaction &t = latest.answer.transaction;
        if (t.state == 3) return policy_answer_transaction(request, 200, t, latest.answer.message);
        uint32_t result = t.error ? t.error : latest.answer.result;
        return policy_answer_result(request, result, latest.answer.message, &t);
    }
    if (latest.result != 0) return policy_answer_call_failure(request, latest.result);
    if (latest.malformed) return policy_answer_malformed(request);
    const nv_api_policy_transaction *t = carries_transaction(latest) ? &latest.answer.transaction : nullptr;
    policy_answer_result(request, latest.answer.result, latest.answer.message, t);
}

void complete(nv_api *api, void *argument, const nv_api_job_result *result)
{
    auto *p = static_cast<publication_job *>(argument);
    if (api && nv_api_request_active(p->request)) {
        nv_api_request *request = p->request;
        switch (result->status) {
        case NV_API_JOB_OK: answer(request, *p); break;
        case NV_API_JOB_SHUT_DOWN:
            nv_api_respond_error(request, "capability_unavailable", "the API is stopping; nothing changed", nullptr);
            break;
        case NV_API_JOB_NO_MEMORY:
            nv_api_respond_error(request, "busy", "the control executor is busy", nullptr);
            break;
        default:
            if (p->command_sent) answer(request, *p);
            else nv_api_respond_error(request, "deadline_exceeded", "the publication did not start in time", nullptr);
        }
    }
    nv_api_request_release(p->request);
    free_page(p);
    delete p;
}

/* The route's deadline: once the command was accepted the client learns where to follow it. */
void expire(nv_api_request *request, void *argument)
{
    auto *p = static_cast<publication_job *>(argument);
    nv_api_job_state state{};
    if (nv_api_executor_job_state(p->executor, p->id, &state) != 0 || state.progress != 1) return;
    policy_answer_transaction(request, 202, p->snapshot, p->snapshot_message);
}

void cancel(nv_api_request *, void *argument)
{
    auto *p = static_cast<publication_job *>(argument);
    nv_api_executor_cancel(p->executor, p->id);
}

} // namespace

void policy_publication_start(nv_api_request *request, int operation, const char *transaction_id, uint8_t *page,
                              size_t length)
{
    nv_api_executor *executor = g_policy_binding.executor();
    if (!executor) {
        free(page);
        return nv_api_service_refuse(request, "capability_unavailable", "the API executor is not running");
    }
    auto *p = new (std::nothrow) publication_job{};
    if (!p) {
        free(page);
        return nv_api_service_refuse(request, "internal_error", "out of memory");
    }
    p->request = request;
    p->executor = executor;
    p->operation = operation;
    p->service = operation == NV_API_POLICY_PUBLISH ? "signatures.policy.publish" : "signatures.policy.rollback";
    memcpy(p->transaction_id, transaction_id, sizeof p->transaction_id);
    p->page = page;
    p->page_length = length;
    nv_api_job_spec spec{NV_API_JOB_CONTROL, NV_API_CLASS_LONG, 0, work, complete, p};
    int rc = nv_api_executor_submit(executor, &spec, &p->id);
    if (rc != 0) {
        free_page(p);
        delete p;
        if (rc == EBUSY) return nv_api_service_refuse(request, "busy", "the control executor queue is full");
        if (rc == ESHUTDOWN) return nv_api_service_refuse(request, "capability_unavailable", "the API is stopping");
        return nv_api_service_refuse(request, "internal_error", "the publication could not be queued");
    }
    nv_api_request_hooks hooks{expire, cancel};
    nv_api_request_set_hooks(request, &hooks, p);
}
