#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include "api/api_executor.h"

namespace {

enum SlotState { FREE = 0, QUEUED, RUNNING, DONE, POSTED };

constexpr int kMaxControl = 9;
constexpr int kMaxCall = 2;
constexpr uint32_t kMaxOutputJobs = 2;
constexpr uint64_t kBudgetMs = 9;

struct Slot {
    nv_api_executor *executor;
    int index;
    int state;
    uint32_t generation;
    nv_api_job_spec spec;
    uint64_t submit_seq, complete_seq;
    uint64_t submitted_at, start_deadline, run_deadline, next_step, last_poll;
    uint32_t steps, progress;
    void *output;
    bool counts_output;
    std::atomic<bool> cancel;
    nv_api_job_result result;
};

uint64_t mono_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

} // namespace

struct nv_api_executor {
    nv_api *api;
    pthread_mutex_t mutex;
    Slot slots[NV_API_JOB_SLOTS];
    bool has_owner;
    pthread_t owner;
    uint64_t seq;
    uint64_t polls;
    uint64_t largest;
    uint64_t poll_began; /* monotonic reading at the start of the current poll, 0 outside one */
    uint32_t output_jobs, output_buffers, in_delivery;
    std::atomic<bool> shutting_down;
    bool broken;
    uint64_t submitted, rejected, deferred, abandoned;
    int pipe_fds[2];
};

namespace {

void check_owner(nv_api_executor *ex)
{
    if (!ex->has_owner) {
        ex->has_owner = true;
        ex->owner = pthread_self();
    }
    assert(pthread_equal(ex->owner, pthread_self()));
}

/* The executor clock: the largest supplied time, plus what elapsed in the current poll. */
uint64_t clock_now(nv_api_executor *ex)
{
    if (ex->poll_began) return ex->largest + (mono_ms() - ex->poll_began);
    uint64_t m = mono_ms();
    return m > ex->largest ? m : ex->largest;
}

void wake(nv_api_executor *ex)
{
    char b = 'j';
    while (write(ex->pipe_fds[1], &b, 1) < 0 && errno == EINTR) {
    }
}

uint64_t job_id(const Slot &s) { return (uint64_t(s.generation) << 8) | uint64_t(s.index); }

void release_output_count(nv_api_executor *ex, Slot &s)
{
    if (s.counts_output) {
        s.counts_output = false;
        --ex->output_jobs;
    }
}

void free_output(nv_api_executor *ex, void *output)
{
    if (!output) return;
    free(output);
    --ex->output_buffers;
}

void finish(nv_api_executor *ex, Slot &s, int status)
{
    s.result = nv_api_job_result{job_id(s), status, s.steps > 0, s.cancel.load(), nullptr};
    if (status == NV_API_JOB_OK && s.output) {
        s.result.output = s.output;
    } else {
        free_output(ex, s.output);
        release_output_count(ex, s);
    }
    s.output = nullptr;
    s.state = DONE;
    s.complete_seq = ++ex->seq;
}

void free_slot(Slot &s)
{
    s.state = FREE;
    s.generation = nv_api_job_next_generation(s.generation);
}

void deliver(nv_api *api, void *argument);

void deliver_finished(nv_api_executor *ex)
{
    while (!ex->broken) {
        Slot *next = nullptr;
        for (Slot &s : ex->slots)
            if (s.state == DONE && (!next || s.complete_seq < next->complete_seq)) next = &s;
        if (!next) return;
        int rc = nv_api_post(ex->api, deliver, next);
        if (rc == EBUSY) {
            ++ex->deferred;
            return;
        }
        if (rc != 0) {
            ex->broken = true;
            return;
        }
        next->state = POSTED;
    }
}

void deliver(nv_api *api, void *argument)
{
    auto *slot = static_cast<Slot *>(argument);
    nv_api_executor *ex = slot->executor;
    pthread_mutex_lock(&ex->mutex);
    if (slot->state != POSTED) {
        pthread_mutex_unlock(&ex->mutex);
        return;
    }
    nv_api_job_result result = slot->result;
    auto complete = slot->spec.complete;
    void *arg = slot->spec.argument;
    bool counted = slot->counts_output;
    slot->counts_output = false;
    free_slot(*slot);
    ++ex->in_delivery;
    pthread_mutex_unlock(&ex->mutex);
    complete(api, arg, &result);
    pthread_mutex_lock(&ex->mutex);
    free_output(ex, result.output);
    if (counted) --ex->output_jobs;
    --ex->in_delivery;
    deliver_finished(ex);
    pthread_mutex_unlock(&ex->mutex);
}

void expire_queued(nv_api_executor *ex, uint64_t now)
{
    for (Slot &s : ex->slots)
        if (s.state == QUEUED && now >= s.start_deadline) finish(ex, s, NV_API_JOB_EXPIRED);
}

void step(nv_api_executor *ex, Slot &s, int kind)
{
    uint64_t now = clock_now(ex);
    if (s.state == QUEUED) {
        if (now >= s.start_deadline) {
            finish(ex, s, NV_API_JOB_EXPIRED);
            return;
        }
        if (s.spec.output_buffer) {
            s.output = malloc(NV_API_JOB_OUTPUT_BYTES);
            if (!s.output) {
                finish(ex, s, NV_API_JOB_NO_MEMORY);
                return;
            }
            ++ex->output_buffers;
        }
        s.state = RUNNING;
    }
    nv_api_job job{};
    job.step = kind;
    job.now = now;
    job.submitted_at = s.submitted_at;
    job.start_deadline = s.start_deadline;
    job.run_deadline = s.run_deadline;
    job.steps = s.steps;
    job.output = s.output;
    job.executor = ex;
    job.slot = s.index;
    job.clock_base = ex->largest;
    job.poll_began = ex->poll_began ? ex->poll_began : mono_ms();
    s.last_poll = ex->polls;
    pthread_mutex_unlock(&ex->mutex);
    int rc = s.spec.work(&job, s.spec.argument);
    pthread_mutex_lock(&ex->mutex);
    ++s.steps;
    now = clock_now(ex);
    int base = ex->shutting_down ? NV_API_JOB_SHUT_DOWN : NV_API_JOB_EXPIRED;
    bool cancelled = s.cancel.load();
    if (kind == NV_API_STEP_STOP) {
        finish(ex, s, cancelled ? NV_API_JOB_CANCELLED : base);
    } else if (s.spec.kind == NV_API_JOB_CALL && (cancelled || now >= s.start_deadline)) {
        if (rc == 0) finish(ex, s, cancelled ? NV_API_JOB_CANCELLED : NV_API_JOB_EXPIRED);
    } else if (rc == 0) {
        finish(ex, s, NV_API_JOB_OK);
    } else if (kind == NV_API_STEP_RUN) {
        s.next_step = now + job.delay_ms;
    } else {
        finish(ex, s, base);
    }
}

void begin_shutdown(nv_api_executor *ex)
{
    ex->shutting_down = true;
    for (Slot &s : ex->slots)
        if (s.state == QUEUED) finish(ex, s, NV_API_JOB_SHUT_DOWN);
    for (Slot &s : ex->slots)
        if (s.state == RUNNING)
            step(ex, s, s.spec.kind == NV_API_JOB_CALL ? NV_API_STEP_STOP : NV_API_STEP_DEADLINE);
}

void update_clock(nv_api_executor *ex, uint64_t now)
{
    if (now > ex->largest) ex->largest = now;
    ex->poll_began = mono_ms();
}

} // namespace

uint32_t nv_api_job_next_generation(uint32_t g) { return g == UINT32_MAX ? 1 : g + 1; }

nv_api_executor *nv_api_executor_create(nv_api *api)
{
    if (!api) {
        errno = EINVAL;
        return nullptr;
    }
    auto *ex = new (std::nothrow) nv_api_executor{};
    if (!ex) {
        errno = ENOMEM;
        return nullptr;
    }
    ex->api = api;
    int rc = pthread_mutex_init(&ex->mutex, nullptr);
    if (rc != 0) {
        delete ex;
        errno = rc;
        return nullptr;
    }
    if (pipe2(ex->pipe_fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        rc = errno;
        pthread_mutex_destroy(&ex->mutex);
        delete ex;
        errno = rc;
        return nullptr;
    }
    for (int i = 0; i < NV_API_JOB_SLOTS; ++i) {
        ex->slots[i].executor = ex;
        ex->slots[i].index = i;
        ex->slots[i].generation = 1;
    }
    return ex;
}

nv_api *nv_api_executor_api(nv_api_executor *ex) { return ex ? ex->api : nullptr; }

uint64_t nv_api_executor_now_ms(void) { return mono_ms(); }

int nv_api_executor_submit(nv_api_executor *ex, const nv_api_job_spec *spec, uint64_t *id)
{
    if (!ex || !spec || !id || !spec->work || !spec->complete) return EINVAL;
    bool kind_ok = (spec->kind == NV_API_JOB_CONTROL &&
                    (spec->job_class == NV_API_CLASS_NORMAL || spec->job_class == NV_API_CLASS_LONG)) ||
                   (spec->kind == NV_API_JOB_CALL && spec->job_class == NV_API_CLASS_CALL);
    if (!kind_ok) return EINVAL;
    pthread_mutex_lock(&ex->mutex);
    uint64_t now = clock_now(ex);
    expire_queued(ex, now);
    int same = 0;
    Slot *free_slot_p = nullptr;
    for (Slot &s : ex->slots) {
        if (s.state == FREE) {
            if (!free_slot_p) free_slot_p = &s;
        } else if (s.spec.kind == spec->kind) {
            ++same;
        }
    }
    int rc = 0;
    if (ex->shutting_down) {
        rc = ESHUTDOWN;
    } else if ((spec->kind == NV_API_JOB_CONTROL && same >= kMaxControl) ||
               (spec->kind == NV_API_JOB_CALL && same >= kMaxCall) ||
               (spec->output_buffer && ex->output_jobs >= kMaxOutputJobs) || !free_slot_p) {
        ++ex->rejected;
        rc = EBUSY;
    } else {
        Slot &s = *free_slot_p;
        s.spec = *spec;
        s.state = QUEUED;
        s.submit_seq = ++ex->seq;
        s.submitted_at = now;
        uint64_t start = spec->kind == NV_API_JOB_CALL ? 2000 : 5000;
        uint64_t run = spec->kind == NV_API_JOB_CALL ? 2000 : spec->job_class == NV_API_CLASS_LONG ? 30000 : 5000;
        s.start_deadline = now + start;
        s.run_deadline = now + run;
        s.next_step = s.last_poll = 0;
        s.steps = s.progress = 0;
        s.output = nullptr;
        s.counts_output = spec->output_buffer != 0;
        if (s.counts_output) ++ex->output_jobs;
        s.cancel = false;
        ++ex->submitted;
        *id = job_id(s);
        wake(ex);
    }
    deliver_finished(ex);
    pthread_mutex_unlock(&ex->mutex);
    return rc;
}

int nv_api_executor_cancel(nv_api_executor *ex, uint64_t id)
{
    if (!ex) return EINVAL;
    uint64_t index = id & 0xFF;
    pthread_mutex_lock(&ex->mutex);
    if (index >= NV_API_JOB_SLOTS || ex->slots[index].state == FREE ||
        ex->slots[index].generation != uint32_t(id >> 8)) {
        pthread_mutex_unlock(&ex->mutex);
        return ENOENT;
    }
    Slot &s = ex->slots[index];
    s.cancel = true;
    if (s.state == DONE || s.state == POSTED) {
        s.result.cancelled = true;
        if (s.spec.kind == NV_API_JOB_CALL && s.result.status == NV_API_JOB_OK) {
            s.result.status = NV_API_JOB_CANCELLED;
            free_output(ex, s.result.output);
            s.result.output = nullptr;
            release_output_count(ex, s);
        }
    } else if (s.state == QUEUED) {
        finish(ex, s, NV_API_JOB_CANCELLED);
    }
    deliver_finished(ex);
    pthread_mutex_unlock(&ex->mutex);
    return 0;
}

int nv_api_executor_job_state(nv_api_executor *ex, uint64_t id, nv_api_job_state *out)
{
    if (!ex || !out) return EINVAL;
    uint64_t index = id & 0xFF;
    pthread_mutex_lock(&ex->mutex);
    int rc = ENOENT;
    if (index < NV_API_JOB_SLOTS && ex->slots[index].state != FREE &&
        ex->slots[index].generation == uint32_t(id >> 8)) {
        const Slot &s = ex->slots[index];
        out->state = s.state == QUEUED ? NV_API_JOB_QUEUED : s.state == RUNNING ? NV_API_JOB_RUNNING
                                                                                 : NV_API_JOB_FINISHED;
        out->progress = s.progress;
        out->steps = s.steps;
        rc = 0;
    }
    pthread_mutex_unlock(&ex->mutex);
    return rc;
}

int nv_api_executor_wake_fd(nv_api_executor *ex) { return ex ? ex->pipe_fds[0] : -1; }

void nv_api_executor_poll(nv_api_executor *ex, uint64_t now)
{
    if (!ex) return;
    char sink[64];
    while (read(ex->pipe_fds[0], sink, sizeof sink) > 0) {
    }
    pthread_mutex_lock(&ex->mutex);
    check_owner(ex);
    update_clock(ex, now);
    ++ex->polls;
    if (ex->broken && !ex->shutting_down) begin_shutdown(ex);
    if (ex->shutting_down) {
        deliver_finished(ex);
        ex->poll_began = 0;
        pthread_mutex_unlock(&ex->mutex);
        return;
    }
    expire_queued(ex, clock_now(ex));
    bool stepped = false;
    for (;;) {
        uint64_t t = clock_now(ex);
        bool control_running = false;
        Slot *first_queued_control = nullptr;
        for (Slot &s : ex->slots) {
            if (s.spec.kind != NV_API_JOB_CONTROL) continue;
            if (s.state == RUNNING) control_running = true;
            if (s.state == QUEUED && (!first_queued_control || s.submit_seq < first_queued_control->submit_seq))
                first_queued_control = &s;
        }
        Slot *best = nullptr;
        int best_kind = 0;
        bool best_urgent = false;
        for (Slot &s : ex->slots) {
            bool candidate = false, urgent = false;
            int kind = NV_API_STEP_RUN;
            bool fresh = s.last_poll != ex->polls;
            if (s.state == RUNNING && s.spec.kind == NV_API_JOB_CALL) {
                if (s.cancel.load() || t >= s.start_deadline) {
                    candidate = urgent = true;
                    kind = NV_API_STEP_STOP;
                } else {
                    candidate = fresh && t >= s.next_step;
                }
            } else if (s.state == RUNNING) {
                if (fresh && t >= s.run_deadline) {
                    candidate = true;
                    kind = NV_API_STEP_DEADLINE;
                } else {
                    candidate = fresh && t >= s.next_step;
                }
            } else if (s.state == QUEUED) {
                candidate = s.spec.kind == NV_API_JOB_CALL || (!control_running && &s == first_queued_control);
            }
            if (!candidate) continue;
            bool better = !best || (urgent && !best_urgent) ||
                          (urgent == best_urgent && (s.last_poll < best->last_poll ||
                                                     (s.last_poll == best->last_poll && s.submit_seq < best->submit_seq)));
            if (better) {
                best = &s;
                best_kind = kind;
                best_urgent = urgent;
            }
        }
        if (!best) {
            deliver_finished(ex);
            break;
        }
        if (!best_urgent && stepped && mono_ms() - ex->poll_began > kBudgetMs) {
            deliver_finished(ex);
            wake(ex);
            break;
        }
        step(ex, *best, best_kind);
        stepped = true;
    }
    ex->poll_began = 0;
    pthread_mutex_unlock(&ex->mutex);
}

int nv_api_executor_shutdown(nv_api_executor *ex, uint64_t now)
{
    if (!ex) return EINVAL;
    pthread_mutex_lock(&ex->mutex);
    check_owner(ex);
    update_clock(ex, now);
    if (!ex->shutting_down) begin_shutdown(ex);
    deliver_finished(ex);
    ex->poll_began = 0;
    bool waiting = false;
    for (const Slot &s : ex->slots) waiting = waiting || s.state == DONE;
    int rc = !waiting ? 0 : ex->broken ? ESHUTDOWN : EBUSY;
    pthread_mutex_unlock(&ex->mutex);
    return rc;
}

uint32_t nv_api_executor_pending(nv_api_executor *ex)
{
    if (!ex) return 0;
    pthread_mutex_lock(&ex->mutex);
    uint32_t n = ex->in_delivery;
    for (const Slot &s : ex->slots) n += s.state != FREE;
    pthread_mutex_unlock(&ex->mutex);
    return n;
}

void nv_api_executor_stats(nv_api_executor *ex, nv_api_executor_counters *out)
{
    if (!ex || !out) return;
    pthread_mutex_lock(&ex->mutex);
    uint32_t used = 0;
    for (const Slot &s : ex->slots) used += s.state != FREE;
    *out = nv_api_executor_counters{ex->submitted, ex->rejected, ex->deferred, ex->abandoned,
                                    used,          ex->output_jobs, ex->output_buffers};
    pthread_mutex_unlock(&ex->mutex);
}

void nv_api_executor_destroy(nv_api_executor *ex)
{
    if (!ex) return;
    pthread_mutex_lock(&ex->mutex);
    check_owner(ex);
    ex->broken = true;
    if (!ex->shutting_down) {
        update_clock(ex, 0);
        begin_shutdown(ex);
        ex->poll_began = 0;
    }
    for (Slot &s : ex->slots) {
        if (s.state == FREE) continue;
        ++ex->abandoned;
        s.state = POSTED;
        nv_api_job_result result = s.result;
        auto complete = s.spec.complete;
        void *arg = s.spec.argument;
        pthread_mutex_unlock(&ex->mutex);
        complete(nullptr, arg, &result);
        pthread_mutex_lock(&ex->mutex);
        free_output(ex, result.output);
        release_output_count(ex, s);
        free_slot(s);
    }
    pthread_mutex_unlock(&ex->mutex);
    close(ex->pipe_fds[0]);
    close(ex->pipe_fds[1]);
    pthread_mutex_destroy(&ex->mutex);
    delete ex;
}

bool nv_api_job_stop_requested(const nv_api_job *job)
{
    if (job->step != NV_API_STEP_RUN) return true;
    nv_api_executor *ex = job->executor;
    if (ex->shutting_down || ex->slots[job->slot].cancel.load()) return true;
    uint64_t now = job->clock_base + (mono_ms() - job->poll_began);
    return now >= job->start_deadline;
}

void nv_api_job_set_progress(nv_api_job *job, uint32_t progress)
{
    nv_api_executor *ex = job->executor;
    pthread_mutex_lock(&ex->mutex);
    ex->slots[job->slot].progress = progress;
    pthread_mutex_unlock(&ex->mutex);
}
