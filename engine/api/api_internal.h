/* The loop handle with the transport's state; shared by the loop, transport and router files. */
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "api/api_loop.h"

struct event;
struct evbuffer_cb_entry;
struct nv_http_conn;
struct nv_api_request;

#define NV_API_MAX_CONNS 64
#define NV_API_TRANSPORT_BUDGET 33554432u

enum nv_api_phase { NV_PHASE_NEW = 0, NV_PHASE_IDLE, NV_PHASE_BODY, NV_PHASE_WORK, NV_PHASE_STREAM };

struct nv_api_conn {
    nv_api *api;
    nv_http_conn *http;
    evbuffer_cb_entry *input_watch;
    evbuffer_cb_entry *output_watch;
    void *tls;
    nv_api_request *request;
    int fd;
    int family;
    bool in_use, attached, first_request, tls_pending, responding, closing, routed;
    int phase;
    uint64_t phase_deadline, tls_deadline, write_deadline, stall_deadline, work_deadline;
    uint64_t body_reserved, output_reserved;
};

struct nv_api_post_entry {
    nv_api_post_fn fn;
    void *argument;
};

struct nv_api {
    nv_api_limits limits;
    nv_api_callbacks callbacks;
    pthread_t thread;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool ready, stopping;
    int error;
    int pipe_fds[2];
    event_base *base;
    event *wake;
    event *timer;
    nv_api_post_entry queue[NV_API_POST_SLOTS];
    unsigned oldest, count;

    nv_api_conn conns[NV_API_MAX_CONNS];
    uint64_t conn_count;
    nv_api_conn *accepting;
    uint64_t transport_used;
};

/* The loop running on this thread, or none. */
nv_api *nv_api_current(void);
/* Re-arms the one deadline timer (transport). */
void nv_api_transport_set_timer(nv_api *api);
void nv_api_transport_timer_fired(nv_api *api);
