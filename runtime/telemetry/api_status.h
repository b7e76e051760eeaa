#pragma once

#include <cjson/cJSON.h>

#include "nv/nv_telemetry.h"

/* The HTTP API's status as the registry's provider reports it; {"service":"not_started"}
 * without one. Null only when out of memory. */
cJSON *build_api_status_json(nv_telemetry *registry);
cJSON *build_api_listener_json(const nv_api_listener_status *listener);
