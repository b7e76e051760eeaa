/* The one API service of the process: the api section in force, its listeners, the event loop
 * and the job executor, applied as one transaction at start and on every reload. */
#pragma once

#include <stdint.h>

#include "api/api_c.h"
#include "nv/nv_telemetry.h"

NV_API_C_BEGIN

typedef struct nv_api_service nv_api_service;
typedef struct nv_api_executor nv_api_executor;

/* nv_api_status and nv_api_listener_status are the telemetry registry's: the status it reports
 * is this service's. */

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
