/* The seven configuration routes: read, validate, save, history, history entry, rollback and
 * restart. */
#pragma once

#include "api/api_c.h"
#include "api/api_executor.h"

NV_API_C_BEGIN

/* What the routes receive when the API registers them: the telemetry registry and the accessor
 * of the executor that runs now (null while none runs). */
typedef struct nv_api_engine_config_binding {
    void *telemetry;
    nv_api_executor *(*executor)(void);
} nv_api_engine_config_binding;

/* EINVAL without a binding or without its accessor; otherwise the first registration error. */
int nv_api_engine_config_register(const nv_api_engine_config_binding *binding);

NV_API_C_END
