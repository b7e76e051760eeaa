/* The history thread "nv-history": one query at a time, at most four waiting, each answer
 * posted back to the loop that owns its request. */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <pthread.h>

#include "api/api_json.h"
#include "api/history/history_internal.h"
#include "base/log_line.h"
#include "nv/nv_parquet_writer.h"

namespace {

constexpr unsigned kMaxWaiting = 4;

struct history_service {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    bool configured = false, running = false, stopping = false;
    nv_parquet_backend_config settings{};
    pthread_t thread{};
    nv_api_history_job *current = nullptr;
    nv_api_history_job *head = nullptr, *tail = nullptr;
    unsigned waiting = 0;
};

history_service g_service;

uint64_t wall_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

void job_free(nv_api_history_job *job)
{
    cJSON_Delete(job->answer);
    delete job;
}

void fail(nv_api_history_job *job, const char *code, const char *message)
{
    cJSON_Delete(job->answer);
    job->answer = nullptr;
    job->error_code = code;
    snprintf(job->message, sizeof job->message, "%s", message);
}

/* Writer members of a status answer: the state word, the lock reason and the lost records. */
bool add_writer(cJSON *answer, const nv_parquet_backend_config &settings, const char *source)
{
    nv_parquet_writer_entry entry;
    nv_parquet_writer_info(settings.path, source, &entry);
    if (!cJSON_AddStringToObject(answer, "writer", nv_parquet_writer_state_name(entry.state))) return false;
    cJSON *reason = entry.state == NV_PARQUET_WAITING_FOR_LOCK ? cJSON_CreateString(entry.error) : cJSON_CreateNull();
    if (!reason || !cJSON_AddItemToObject(answer, "writer_reason", reason)) {
        cJSON_Delete(reason);
        return false;
    }
    char digits[21];
    nv_api_u64_format(entry.records_lost, digits);
    return cJSON_AddRawToObject(answer, "writer_records_lost", digits) != nullptr;
}

void run(nv_api_history_job *job, nv_history_cache *cache)
{
    nv_history_result r{};
    switch (job->route->kind) {
    case NV_API_HISTORY_FLOWS: r = nv_history_flows(&job->settings, &job->query, &job->cancel); break;
    case NV_API_HISTORY_STATUS: r = nv_history_status(job->settings.path, job->query.source, cache); break;
    default: r = nv_history_usage(&job->settings, &job->query, wall_ms(), &job->cancel, cache); break;
    }
    job->answer = r.answer;
    if (r.error_code) {
        fail(job, r.error_code, r.message);
        return;
    }
    if (job->route->kind == NV_API_HISTORY_STATUS && !add_writer(job->answer, job->settings, job->query.source))
        fail(job, "internal_error", "");
}

void deliver(nv_api *, void *argument)
{
    auto *job = static_cast<nv_api_history_job *>(argument);
    if (job->answer && !job->error_code) {
        nv_api_respond_json(job->request, 200, job->answer);
    } else {
        nv_api_respond_error(job->request, job->error_code ? job->error_code : "internal_error",
                             job->message[0] ? job->message : "the query failed", nullptr);
    }
    nv_api_request_release(job->request);
    job_free(job);
}

void *history_thread(void *)
{
    pthread_setname_np(pthread_self(), "nv-history");
    nv_history_cache *cache = nv_history_cache_create();
    history_service &s = g_service;
    pthread_mutex_lock(&s.mutex);
    for (;;) {
        while (!s.head && !s.stopping) pthread_cond_wait(&s.cond, &s.mutex);
        if (!s.head) break;
        nv_api_history_job *job = s.head;
        s.head = job->next;
        if (!s.head) s.tail = nullptr;
        --s.waiting;
        s.current = job;
        bool stopping = s.stopping;
        pthread_mutex_unlock(&s.mutex);

        if (stopping) fail(job, "capability_unavailable", "");
        else if (__atomic_load_n(&job->cancel, __ATOMIC_ACQUIRE)) fail(job, "deadline_exceeded", "");
        else run(job, cache);

        pthread_mutex_lock(&s.mutex);
        s.current = nullptr;
        if (s.stopping && (job->error_code || !job->answer)) fail(job, "capability_unavailable", "");
        pthread_mutex_unlock(&s.mutex);

        int rc = nv_api_post_wait(job->loop, deliver, job);
        if (rc != 0) {
            NV_LOG_ERR("api", "history: answer lost, the API loop is gone (%s)", strerror(rc));
            job_free(job);
        }
        pthread_mutex_lock(&s.mutex);
    }
    pthread_mutex_unlock(&s.mutex);
    nv_history_cache_free(cache);
    return nullptr;
}

void cancel_hook(nv_api_request *, void *context)
{
    __atomic_store_n(&static_cast<nv_api_history_job *>(context)->cancel, uint8_t(1), __ATOMIC_RELEASE);
}

void refuse(nv_api_history_job *job, const char *code, const char *message)
{
    nv_api_respond_error(job->request, code, message, nullptr);
    nv_api_request_release(job->request);
    job_free(job);
}

} // namespace

void nv_api_history_configure(const cJSON *document)
{
    nv_parquet_backend_config settings{};
    bool found = document && nv_parquet_config_find(document, &settings) == 1;
    pthread_mutex_lock(&g_service.mutex);
    g_service.configured = found;
    g_service.settings = found ? settings : nv_parquet_backend_config{};
    pthread_mutex_unlock(&g_service.mutex);
}

bool nv_api_history_settings(nv_parquet_backend_config *out)
{
    pthread_mutex_lock(&g_service.mutex);
    bool configured = g_service.configured;
    *out = g_service.settings;
    pthread_mutex_unlock(&g_service.mutex);
    return configured;
}

int nv_api_history_start(void)
{
    history_service &s = g_service;
    pthread_mutex_lock(&s.mutex);
    int rc = 0;
    if (s.configured && !s.running) {
        s.stopping = false;
        rc = pthread_create(&s.thread, nullptr, history_thread, nullptr);
        s.running = rc == 0;
    }
    pthread_mutex_unlock(&s.mutex);
    return rc;
}

void nv_api_history_stop(void)
{
    history_service &s = g_service;
    pthread_mutex_lock(&s.mutex);
    if (!s.running) {
        pthread_mutex_unlock(&s.mutex);
        return;
    }
    s.stopping = true;
    if (s.current) __atomic_store_n(&s.current->cancel, uint8_t(1), __ATOMIC_RELEASE);
    pthread_cond_broadcast(&s.cond);
    pthread_t thread = s.thread;
    pthread_mutex_unlock(&s.mutex);
    pthread_join(thread, nullptr);
    pthread_mutex_lock(&s.mutex);
    s.running = false;
    pthread_mutex_unlock(&s.mutex);
}

void nv_api_history_queue(nv_api_history_job *job)
{
    history_service &s = g_service;
    pthread_mutex_lock(&s.mutex);
    if (!s.running || s.stopping) {
        pthread_mutex_unlock(&s.mutex);
        refuse(job, "capability_unavailable", "the history service is not running");
        return;
    }
    if (s.waiting >= kMaxWaiting) {
        pthread_mutex_unlock(&s.mutex);
        refuse(job, "busy", "the history queue is full");
        return;
    }
    job->settings = s.settings;
    nv_api_request_hooks hooks{nullptr, cancel_hook};
    nv_api_request_set_hooks(job->request, &hooks, job);
    if (s.tail) s.tail->next = job;
    else s.head = job;
    s.tail = job;
    ++s.waiting;
    pthread_cond_signal(&s.cond);
    pthread_mutex_unlock(&s.mutex);
}
