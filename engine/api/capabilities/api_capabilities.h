/* GET /v1/capabilities: what the engine offers right now, with the sections that other route
 * families provide. Registration, the backend id and the provider setters are declared with
 * every family in api/route_families.h. */
#pragma once

#include <cjson/cJSON.h>

#include "api/api_c.h"
#include "api/route_families.h"

NV_API_C_BEGIN

enum { NV_API_PROVIDER_LIVE = 0, NV_API_PROVIDER_HISTORY = 1, NV_API_PROVIDER_SITUATIONS = 2 };

/* {available, reason, ...} of one provider slot; null when memory runs out. */
cJSON *nv_api_capabilities_provider_section(int slot);

/* The answer object, assembled on the control thread; null when it had to be abandoned.
 * scratch holds at least NV_API_CAPABILITIES_SCRATCH bytes. */
#define NV_API_CAPABILITIES_SCRATCH 65536u
cJSON *nv_api_capabilities_assemble(const nv_api_route_binding *binding, void *scratch);

NV_API_C_END
