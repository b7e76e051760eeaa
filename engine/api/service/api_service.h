/* The one API service of the process: the api section in force, its listeners, the event loop
 * and the job executor, applied as one transaction at start and on every reload. */
#pragma once

#include <stdint.h>

#include "api/api_c.h"

NV_API_C_BEGIN

typedef struct nv_api_service nv_api_service;
typedef struct nv_api_executor nv_api_executor;

enum { NV_API_LISTENER_DISABLED = 0, NV_API_LISTENER_RUNNING = 1, NV_API_LISTENER_FAILED = 2 };

typedef struct nv_api_listener_status {
    int state;
    const char *stage; /* a fixed word, or null */
    int error;
} nv_api_listener_status;

#define NV_API_STATUS_MESSAGE_SIZE 160

typedef struct nv_api_status {
    uint64_t attempts;
    uint64_t generation;
    nv_api_listener_status local;
    nv_api_listener_status https;
    int last_error;
    char message[NV_API_STATUS_MESSAGE_SIZE];
} nv_api_status;

/* The service whatever the first apply's outcome (its status says why), or null with errno
 * (EINVAL without a path, ENOMEM) when it cannot be created. publish runs before the apply. */
nv_api_service *nv_api_service_start_publishing(const char *path, void (*publish)(nv_api_service *service));
nv_api_service *nv_api_service_start(const char *path);
/* 0, or -1 with errno set to the rejection's errno value. */
int nv_api_service_reload(nv_api_service *service);
void nv_api_service_status(nv_api_service *service, nv_api_status *out);
nv_api_executor *nv_api_service_executor(nv_api_service *service);
uint32_t nv_api_service_max_streams(nv_api_service *service);
void nv_api_service_stop(nv_api_service *service);

/* The status line of one apply's outcome (action: "HTTP API start", "HTTP API reload"). */
void nv_api_service_log_outcome(const char *action, nv_api_service *service, int error);

/* "disabled", "running", "failed", or "unknown". */
const char *nv_api_listener_state_word(int state);

NV_API_C_END
