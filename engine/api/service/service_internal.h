/* The service's record and the sets an apply moves between; shared by the apply, the loop
 * steps and the lifecycle files. */
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <sys/types.h>

#include "api/api_config.h"
#include "api/api_local.h"
#include "api/api_loop.h"
#include "api/service/api_service.h"

typedef struct ssl_ctx_st SSL_CTX;
struct nv_http_server;
struct nv_http_bound;

/* What serves (active) or would serve (staged). */
struct nv_api_set {
    nv_api_config *config = nullptr;
    nv_api_local *local = nullptr;
    int https_fd = -1;
    SSL_CTX *tls = nullptr;
    unsigned char fingerprint[32] = {};
    nv_http_bound *local_bound = nullptr;
    nv_http_bound *https_bound = nullptr;
    nv_api_listener_status local_status{};
    nv_api_listener_status https_status{};
};

struct nv_api_service {
    char *path = nullptr;
    pthread_mutex_t apply_mutex;
    pthread_mutex_t state_mutex;
    pthread_cond_t cond;
    nv_api *api = nullptr;
    nv_api_executor *executor = nullptr;
    nv_api_set active;
    uint64_t attempts = 0;
    uint64_t generation = 0;
    nv_api_listener_status local_status{};
    nv_api_listener_status https_status{};
    int last_error = 0;
    char message[NV_API_STATUS_MESSAGE_BYTES] = {};
    uint32_t max_streams = 0;
    /* Loop side: touched only on the loop thread. */
    nv_http_server *local_server = nullptr;
    nv_http_server *https_server = nullptr;
    SSL_CTX *loop_tls = nullptr;
    long long admit_owner = -1;
};

enum { NV_API_INSTALL_PREPARE = 0, NV_API_INSTALL_ABORT = 1, NV_API_INSTALL_COMMIT = 2 };

struct nv_api_install {
    nv_api_service *service;
    int step;
    nv_api_set *staged;
    bool close_local;
    bool close_https;
    bool done;
    int result;
};

/* One apply under the apply mutex: 0 or the rejection's errno value. */
int nv_api_service_apply(nv_api_service *service);
/* Posts the install step to the loop and waits for it: 0, the post's error or the step's result. */
int nv_api_service_install(nv_api_service *service, nv_api_install *request);
/* The loop callbacks, with the service as their argument. */
nv_api_callbacks nv_api_service_callbacks(nv_api_service *service);
