#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <time.h>

#include <openssl/ssl.h>
#include <unistd.h>

#include "api/api_executor.h"
#include "api/service/service_internal.h"
#include "base/log_line.h"

namespace {

void lock(pthread_mutex_t *m) { pthread_mutex_lock(m); }
void unlock(pthread_mutex_t *m) { pthread_mutex_unlock(m); }

void sleep_1ms()
{
    struct timespec ms = {0, 1000000};
    nanosleep(&ms, nullptr);
}

} // namespace

const char *nv_api_listener_state_word(int state)
{
    switch (state) {
    case NV_API_LISTENER_DISABLED: return "disabled";
    case NV_API_LISTENER_RUNNING: return "running";
    case NV_API_LISTENER_FAILED: return "failed";
    default: return "unknown";
    }
}

nv_api_service *nv_api_service_start_publishing(const char *path, void (*publish)(nv_api_service *))
{
    if (!path) {
        errno = EINVAL;
        return nullptr;
    }
    auto *s = new (std::nothrow) nv_api_service;
    if (!s || !(s->path = strdup(path))) {
        delete s;
        errno = ENOMEM;
        return nullptr;
    }
    int rc = pthread_mutex_init(&s->apply_mutex, nullptr);
    if (rc == 0 && (rc = pthread_mutex_init(&s->state_mutex, nullptr)) != 0) pthread_mutex_destroy(&s->apply_mutex);
    if (rc == 0 && (rc = pthread_cond_init(&s->cond, nullptr)) != 0) {
        pthread_mutex_destroy(&s->state_mutex);
        pthread_mutex_destroy(&s->apply_mutex);
    }
    if (rc != 0) {
        free(s->path);
        delete s;
        errno = rc;
        return nullptr;
    }
    if (publish) publish(s);
    lock(&s->apply_mutex);
    nv_api_service_apply(s);
    unlock(&s->apply_mutex);
    return s;
}

nv_api_service *nv_api_service_start(const char *path) { return nv_api_service_start_publishing(path, nullptr); }

int nv_api_service_reload(nv_api_service *s)
{
    if (!s) {
        errno = EINVAL;
        return -1;
    }
    lock(&s->apply_mutex);
    int rc = nv_api_service_apply(s);
    unlock(&s->apply_mutex);
    if (rc == 0) return 0;
    errno = rc;
    return -1;
}

void nv_api_service_status(nv_api_service *s, nv_api_status *out)
{
    *out = nv_api_status{};
    if (!s) return;
    lock(&s->state_mutex);
    out->desired_generation = s->attempts;
    out->active_generation = s->generation;
    out->local = s->local_status;
    out->https = s->https_status;
    out->error = s->last_error;
    memcpy(out->message, s->message, sizeof out->message);
    nv_api *api = s->api;
    unlock(&s->state_mutex);
    int loop_error = api ? nv_api_error(api) : 0;
    if (loop_error != 0)
        for (nv_api_listener_status *side : {&out->local, &out->https})
            if (side->state == NV_API_LISTENER_RUNNING) *side = {NV_API_LISTENER_FAILED, "event_loop", loop_error};
}

nv_api_executor *nv_api_service_executor(nv_api_service *s)
{
    if (!s) return nullptr;
    lock(&s->state_mutex);
    nv_api_executor *e = s->executor;
    unlock(&s->state_mutex);
    return e;
}

uint32_t nv_api_service_max_streams(nv_api_service *s)
{
    if (!s) return 0;
    lock(&s->state_mutex);
    uint32_t n = s->max_streams;
    unlock(&s->state_mutex);
    return n;
}

void nv_api_service_stop(nv_api_service *s)
{
    if (!s) return;
    nv_api_executor *executor = nv_api_service_executor(s);
    if (executor && nv_api_executor_shutdown(executor, nv_api_executor_now_ms()) != ESHUTDOWN) {
        uint64_t began = nv_api_executor_now_ms();
        while (nv_api_executor_pending(executor) > 0 && nv_api_executor_now_ms() - began < 1000) {
            sleep_1ms();
            if (nv_api_executor_shutdown(executor, nv_api_executor_now_ms()) == ESHUTDOWN) break;
        }
    }
    lock(&s->state_mutex);
    nv_api *api = s->api;
    s->api = nullptr;
    s->executor = nullptr;
    unlock(&s->state_mutex);
    nv_api_stop(api);
    nv_api_executor_destroy(executor);

    nv_api_local_destroy(&s->active.local);
    if (s->active.https_fd >= 0) close(s->active.https_fd);
    SSL_CTX_free(s->active.tls);
    nv_api_config_free(s->active.config);
    pthread_cond_destroy(&s->cond);
    pthread_mutex_destroy(&s->state_mutex);
    pthread_mutex_destroy(&s->apply_mutex);
    free(s->path);
    delete s;
    NV_LOG_INFO("api", "HTTP API stopped");
}
