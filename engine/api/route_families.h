/*
 * Every route family the route module registers, with the context each one receives. The
 * route module calls these once, in a fixed order, when the API starts.
 */
#pragma once

#include <stdint.h>

#include <cjson/cJSON.h>

#include "api/api_c.h"

NV_API_C_BEGIN

struct nv_config;
typedef struct nv_api_executor nv_api_executor;
typedef struct nv_api_service nv_api_service;

typedef nv_api_executor *(*nv_api_executor_getter)(void);
typedef nv_api_service *(*nv_api_service_getter)(void);

/*
 * The context of a family that reaches plug-in services. The capabilities, operations,
 * catalogue, policy, map-upload and configuration families get the executor getter and the
 * backend id; the live and situations families get the service getter instead.
 */
typedef struct nv_api_route_binding {
    void *telemetry;
    nv_api_executor_getter executor;
    nv_api_service_getter service;
    uint32_t backend_id_state; /* 0 missing, 1 valid, 2 installer token, 3 malformed, 4 wrong type */
    char backend_id[37];
} nv_api_route_binding;

/* Adds members to object; returns null when the feature is available, else a reason word. */
typedef const char *(*nv_api_capability_provider)(cJSON *object, void *context);

/* Capabilities. */
int nv_api_capabilities_register(const nv_api_route_binding *binding);
void nv_api_capabilities_copy_backend_id(nv_api_route_binding *binding, const struct nv_config *config);
void nv_api_capabilities_set_live_provider(nv_api_capability_provider provider, void *context);
void nv_api_capabilities_set_history_provider(nv_api_capability_provider provider, void *context);
void nv_api_capabilities_set_situations_provider(nv_api_capability_provider provider, void *context);

/* Operations and metrics. metrics is the engine's metrics context. */
int nv_api_operations_register(const nv_api_route_binding *binding);
int nv_api_metrics_register(nv_api_service_getter service, void *metrics);

/* POST /v1/api/reload. */
int nv_api_reload_register(nv_api_service_getter service);

/* Plug-in backed families. */
int nv_api_catalogue_register(const nv_api_route_binding *binding);
int nv_api_policy_register(const nv_api_route_binding *binding);
int nv_api_maps_register(const nv_api_route_binding *binding);
int nv_api_live_register(const nv_api_route_binding *binding);
int nv_api_live_stream_register(const nv_api_route_binding *binding);
/* context is the live family's binding. */
const char *nv_api_live_capability(cJSON *object, void *context);
int nv_api_situations_register(const nv_api_route_binding *binding);
/* 1 while the situations stream is open, else 0 (loop thread). */
uint32_t nv_api_situations_streams_in_use(void);
/* Streams left under limits.max_streams: live subscriptions and the situations stream count. */
uint32_t nv_api_streams_free(nv_api_service *service);
/* context is the situations family's binding. */
const char *nv_api_situations_capability(cJSON *object, void *context);

/* Configuration routes. */
int nv_api_engine_config_register(const nv_api_route_binding *binding);

/* History routes and their thread. document is the loaded configuration file (may be null). */
void nv_api_history_configure(const cJSON *document);
int nv_api_history_register(void);
int nv_api_history_start(void);
void nv_api_history_stop(void);

NV_API_C_END
