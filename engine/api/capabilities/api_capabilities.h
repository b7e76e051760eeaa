/* GET /v1/capabilities: what the engine offers right now, with the sections that other route
 * families provide. */
#pragma once

#include <stdint.h>

#include <cjson/cJSON.h>

#include "api/api_c.h"
#include "api/api_executor.h"

NV_API_C_BEGIN

struct nv_config;

/* Adds members to section; returns null when the feature is available, else a reason. */
typedef const char *(*nv_api_capability_provider)(cJSON *section, void *context);

enum { NV_API_PROVIDER_LIVE = 0, NV_API_PROVIDER_HISTORY = 1, NV_API_PROVIDER_SITUATIONS = 2 };

void nv_api_capabilities_set_live_provider(nv_api_capability_provider provider, void *context);
void nv_api_capabilities_set_history_provider(nv_api_capability_provider provider, void *context);
void nv_api_capabilities_set_situations_provider(nv_api_capability_provider provider, void *context);

/* {available, reason, ...} of one provider slot; null when memory runs out. */
cJSON *nv_api_capabilities_provider_section(int slot);

/* The binding shared by the capabilities, catalogue, policy and map-upload families. */
typedef struct nv_api_capabilities_binding {
    void *telemetry;
    nv_api_executor *(*executor)(void);
    int backend_id_state; /* 0 missing, 1 valid, 2 installer token, 3 malformed, 4 wrong type */
    char backend_id[37];
} nv_api_capabilities_binding;

void nv_api_capabilities_copy_backend_id(nv_api_capabilities_binding *binding, const struct nv_config *config);

NV_API_C_END
