/* What runs on the loop thread: the two HTTP servers, admission, and the three install steps. */
#include <cerrno>

#include <event2/bufferevent_ssl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "api/api_transport.h"
#include "api/http_server.h"
#include "api/service/service_internal.h"

namespace {

bufferevent *tls_bufferevent(event_base *base, int fd, void *argument)
{
    auto *s = static_cast<nv_api_service *>(argument);
    SSL *ssl = s->loop_tls ? SSL_new(s->loop_tls) : nullptr;
    if (!ssl) return nullptr;
    bufferevent *bev = bufferevent_openssl_socket_new(base, fd, ssl, BUFFEREVENT_SSL_ACCEPTING,
                                                      BEV_OPT_CLOSE_ON_FREE);
    if (!bev) SSL_free(ssl);
    return bev;
}

int setup(nv_api *api, void *argument)
{
    auto *s = static_cast<nv_api_service *>(argument);
    s->local_server = nv_http_server_new(nv_api_event_base(api));
    s->https_server = nv_http_server_new(nv_api_event_base(api));
    if (!s->local_server || !s->https_server) {
        nv_http_server_free(s->local_server);
        nv_http_server_free(s->https_server);
        s->local_server = s->https_server = nullptr;
        return ENOMEM;
    }
    nv_http_server_set_conn_factory(s->https_server, tls_bufferevent, s);
    return 0;
}

void cleanup(nv_api *api, void *argument)
{
    auto *s = static_cast<nv_api_service *>(argument);
    nv_api_free_connections(api);
    nv_http_server_free(s->local_server);
    nv_http_server_free(s->https_server);
    s->local_server = s->https_server = nullptr;
    s->loop_tls = nullptr;
    s->admit_owner = -1;
}

bool admit(nv_api *, int fd, int family, void *argument)
{
    auto *s = static_cast<nv_api_service *>(argument);
    if (family == AF_UNIX) return s->admit_owner >= 0 && nv_api_local_authorize(fd, uid_t(s->admit_owner)) == 0;
    return s->loop_tls != nullptr;
}

/* published: the service's published copy of this side, when the side is the active one. */
void set_side(nv_api_service *s, nv_api_listener_status *side, nv_api_listener_status *published, int state,
              const char *stage, int error)
{
    pthread_mutex_lock(&s->state_mutex);
    *side = {uint32_t(state), stage, error};
    if (published) *published = *side;
    pthread_mutex_unlock(&s->state_mutex);
}

/* Removes the staged bound listeners that the active set does not own and resumes the
 * active ones. */
void abort_stage(nv_api_service *s, nv_api_set *staged)
{
    nv_api_set &a = s->active;
    if (staged->local_bound && staged->local_bound != a.local_bound)
        nv_http_server_unbind(s->local_server, staged->local_bound);
    if (staged->https_bound && staged->https_bound != a.https_bound)
        nv_http_server_unbind(s->https_server, staged->https_bound);
    staged->local_bound = staged->https_bound = nullptr;
    if (a.local_bound && nv_http_bound_enable(a.local_bound) != 0)
        set_side(s, &a.local_status, &s->local_status, NV_API_LISTENER_FAILED, "install", EIO);
    if (a.https_bound && nv_http_bound_enable(a.https_bound) != 0)
        set_side(s, &a.https_status, &s->https_status, NV_API_LISTENER_FAILED, "install", EIO);
}

int prepare(nv_api_service *s, nv_api_set *staged)
{
    nv_api_set &a = s->active;
    if (a.local_bound) nv_http_bound_disable(a.local_bound);
    if (a.https_bound) nv_http_bound_disable(a.https_bound);
    bool ok = true;
    if (staged->local && !staged->local_bound)
        ok = (staged->local_bound = nv_http_server_bind(s->local_server, nv_api_local_fd(staged->local))) != nullptr;
    if (ok && staged->https_fd >= 0 && !staged->https_bound)
        ok = (staged->https_bound = nv_http_server_bind(s->https_server, staged->https_fd)) != nullptr;
    if (ok) return 0;
    abort_stage(s, staged);
    return ENOMEM;
}

int commit(nv_api *api, nv_api_service *s, const nv_api_install *request)
{
    nv_api_set &a = s->active;
    nv_api_set *staged = request->staged;
    nv_api_set_limits(api, &staged->config->limits);
    nv_api_configure_http(api, s->local_server);
    nv_api_configure_http(api, s->https_server);
    if (a.local_bound && a.local_bound != staged->local_bound) nv_http_server_unbind(s->local_server, a.local_bound);
    if (a.https_bound && a.https_bound != staged->https_bound) nv_http_server_unbind(s->https_server, a.https_bound);
    a.local_bound = a.https_bound = nullptr;
    s->admit_owner = staged->local ? (long long)staged->config->owner : -1;
    s->loop_tls = staged->https_fd >= 0 ? staged->tls : nullptr;
    if (request->close_local) nv_api_close_clients(api, true);
    if (request->close_https) nv_api_close_clients(api, false);
    pthread_mutex_lock(&s->state_mutex);
    s->max_streams = staged->config->max_streams;
    pthread_mutex_unlock(&s->state_mutex);
    if (staged->local_bound && nv_http_bound_enable(staged->local_bound) != 0)
        set_side(s, &staged->local_status, nullptr, NV_API_LISTENER_FAILED, "install", EIO);
    if (staged->https_bound && nv_http_bound_enable(staged->https_bound) != 0)
        set_side(s, &staged->https_status, nullptr, NV_API_LISTENER_FAILED, "install", EIO);
    return 0;
}

void loop_step(nv_api *api, void *argument)
{
    auto *request = static_cast<nv_api_install *>(argument);
    nv_api_service *s = request->service;
    int result = 0;
    switch (request->step) {
    case NV_API_INSTALL_PREPARE: result = prepare(s, request->staged); break;
    case NV_API_INSTALL_ABORT: abort_stage(s, request->staged); break;
    default: result = commit(api, s, request); break;
    }
    pthread_mutex_lock(&s->state_mutex);
    request->result = result;
    request->done = true;
    pthread_cond_broadcast(&s->cond);
    pthread_mutex_unlock(&s->state_mutex);
}

} // namespace

nv_api_callbacks nv_api_service_callbacks(nv_api_service *s) { return nv_api_callbacks{setup, cleanup, admit, s}; }

int nv_api_service_install(nv_api_service *s, nv_api_install *request)
{
    request->service = s;
    request->done = false;
    request->result = 0;
    int rc = nv_api_post_wait(s->api, loop_step, request);
    if (rc != 0) return rc;
    pthread_mutex_lock(&s->state_mutex);
    while (!request->done) pthread_cond_wait(&s->cond, &s->state_mutex);
    pthread_mutex_unlock(&s->state_mutex);
    return request->result;
}
