#pragma once

#include <cjson/cJSON.h>

/* A copy without what a live reload applies: direction.local_subnets and api. Null when the
 * copy fails or direction is present but not an object. */
cJSON *engine_reload_projection(const cJSON *document);
