/* The route module as the engine's start-up, control work and shutdown call it. */
#pragma once

#include "api/api_c.h"

NV_API_C_BEGIN

struct nv_config;

/* 0 or an errno value. telemetry is the engine's telemetry registry, metrics its metrics
 * context (a reference to the incident recorder). */
int nv_api_routes_start(void *telemetry, const struct nv_config *config, void *metrics, const char *config_path);
/* The published service, or null. */
void *nv_api_routes_service(void);
void nv_api_routes_poll(void);
int nv_api_routes_wake_fd(void);
int nv_api_routes_reload(void);
void nv_api_routes_stop(void);

NV_API_C_END
