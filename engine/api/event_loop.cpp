#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <event2/event.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "api/api_internal.h"

namespace {

thread_local nv_api *t_current = nullptr;

void write_wake(nv_api *api, char byte)
{
    for (;;) {
        ssize_t n = write(api->pipe_fds[1], &byte, 1);
        if (n == 1) return;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return; /* a wake is already pending */
        assert(!"wake pipe write failed");
        return;
    }
}

void wake_handler(evutil_socket_t fd, short, void *arg)
{
    auto *api = static_cast<nv_api *>(arg);
    char sink[64];
    while (read(fd, sink, sizeof sink) > 0) {
    }
    nv_api_post_entry taken[NV_API_POST_SLOTS];
    unsigned n;
    bool stopping;
    pthread_mutex_lock(&api->mutex);
    n = api->count;
    for (unsigned i = 0; i < n; ++i) {
        taken[i] = api->queue[api->oldest];
        api->oldest = (api->oldest + 1) % NV_API_POST_SLOTS;
    }
    api->count = 0;
    stopping = api->stopping;
    pthread_mutex_unlock(&api->mutex);
    for (unsigned i = 0; i < n; ++i) taken[i].fn(api, taken[i].argument);
    if (stopping) event_base_loopbreak(api->base);
}

void timer_handler(evutil_socket_t, short, void *arg)
{
    nv_api_transport_timer_fired(static_cast<nv_api *>(arg));
}

void *loop_thread(void *arg)
{
    auto *api = static_cast<nv_api *>(arg);
    t_current = api;
    int result = 0;
    api->base = event_base_new();
    if (api->base) {
        api->wake = event_new(api->base, api->pipe_fds[0], EV_READ | EV_PERSIST, wake_handler, api);
        api->timer = evtimer_new(api->base, timer_handler, api);
    }
    if (!api->base || !api->wake || !api->timer || event_add(api->wake, nullptr) != 0) {
        result = ENOMEM;
    } else {
        int rc = api->callbacks.setup(api, api->callbacks.argument);
        result = rc < 0 ? EIO : rc;
    }
    pthread_mutex_lock(&api->mutex);
    api->error = result;
    api->ready = true;
    pthread_cond_broadcast(&api->cond);
    pthread_mutex_unlock(&api->mutex);

    if (result == 0) {
        event_base_dispatch(api->base);
        pthread_mutex_lock(&api->mutex);
        if (!api->stopping) api->error = EIO;
        api->stopping = true;
        pthread_mutex_unlock(&api->mutex);
        wake_handler(api->pipe_fds[0], EV_READ, api);
    }
    if (api->base) {
        api->callbacks.cleanup(api, api->callbacks.argument);
        if (api->timer) event_free(api->timer);
        if (api->wake) event_free(api->wake);
        event_base_free(api->base);
        api->timer = api->wake = nullptr;
        api->base = nullptr;
    }
    t_current = nullptr;
    return nullptr;
}

bool set_pipe_flags(int fd)
{
    int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

} // namespace

nv_api *nv_api_current(void) { return t_current; }

void nv_api_limits_default(nv_api_limits *out)
{
    *out = nv_api_limits{32, 8192, 2097152, 2097152, 2000, 2000};
}

bool nv_api_limits_valid(const nv_api_limits *l)
{
    return l && l->max_connections >= 4 && l->max_connections <= 64 && l->max_header_bytes >= 1024 &&
           l->max_header_bytes <= 16384 && l->max_body_bytes >= 2097152 &&
           l->max_body_bytes <= 4194304 && l->max_pending_output_bytes >= 2097152 &&
           l->max_pending_output_bytes <= 4194304 && l->header_ms >= 500 && l->header_ms <= 10000 &&
           l->output_stall_ms >= 500 && l->output_stall_ms <= 30000;
}

nv_api *nv_api_start(const nv_api_limits *limits, const nv_api_callbacks *callbacks)
{
    if (!nv_api_limits_valid(limits) || !callbacks || !callbacks->setup || !callbacks->cleanup ||
        !callbacks->admit) {
        errno = EINVAL;
        return nullptr;
    }
    auto *api = static_cast<nv_api *>(calloc(1, sizeof(nv_api)));
    if (!api) {
        errno = ENOMEM;
        return nullptr;
    }
    api->limits = *limits;
    api->callbacks = *callbacks;
    api->pipe_fds[0] = api->pipe_fds[1] = -1;
    int rc = pthread_mutex_init(&api->mutex, nullptr);
    if (rc != 0) {
        free(api);
        errno = rc;
        return nullptr;
    }
    rc = pthread_cond_init(&api->cond, nullptr);
    if (rc == 0 && pipe(api->pipe_fds) != 0) rc = errno;
    if (rc == 0 && (!set_pipe_flags(api->pipe_fds[0]) || !set_pipe_flags(api->pipe_fds[1]))) rc = errno;
    if (rc == 0) rc = pthread_create(&api->thread, nullptr, loop_thread, api);
    if (rc == 0) {
        pthread_mutex_lock(&api->mutex);
        while (!api->ready) pthread_cond_wait(&api->cond, &api->mutex);
        rc = api->error;
        pthread_mutex_unlock(&api->mutex);
        if (rc != 0) pthread_join(api->thread, nullptr);
    }
    if (rc == 0) return api;
    if (api->pipe_fds[0] >= 0) close(api->pipe_fds[0]);
    if (api->pipe_fds[1] >= 0) close(api->pipe_fds[1]);
    pthread_cond_destroy(&api->cond);
    pthread_mutex_destroy(&api->mutex);
    free(api);
    errno = rc;
    return nullptr;
}

bool nv_api_on_loop(const nv_api *api) { return api && api == t_current; }

event_base *nv_api_event_base(nv_api *api)
{
    assert(nv_api_on_loop(api));
    return api->base;
}

int nv_api_post(nv_api *api, nv_api_post_fn fn, void *argument)
{
    if (!api || !fn) return EINVAL;
    pthread_mutex_lock(&api->mutex);
    int rc = 0;
    if (api->stopping) rc = ESHUTDOWN;
    else if (api->count == NV_API_POST_SLOTS) rc = EBUSY;
    else {
        api->queue[(api->oldest + api->count) % NV_API_POST_SLOTS] = nv_api_post_entry{fn, argument};
        ++api->count;
        write_wake(api, 'w');
    }
    pthread_mutex_unlock(&api->mutex);
    return rc;
}

int nv_api_post_wait(nv_api *api, nv_api_post_fn fn, void *argument)
{
    for (;;) {
        int rc = nv_api_post(api, fn, argument);
        if (rc != EBUSY) return rc;
        struct timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
}

int nv_api_error(nv_api *api)
{
    if (!api) return EINVAL;
    pthread_mutex_lock(&api->mutex);
    int rc = api->error;
    pthread_mutex_unlock(&api->mutex);
    return rc;
}

void nv_api_stop(nv_api *api)
{
    if (!api) return;
    assert(!nv_api_on_loop(api));
    pthread_mutex_lock(&api->mutex);
    api->stopping = true;
    write_wake(api, 's');
    pthread_mutex_unlock(&api->mutex);
    pthread_join(api->thread, nullptr);
    close(api->pipe_fds[0]);
    close(api->pipe_fds[1]);
    pthread_cond_destroy(&api->cond);
    pthread_mutex_destroy(&api->mutex);
    free(api);
}
