/* The configuration routes' hooks into the engine process. */
#pragma once

#include <stddef.h>

#include <cjson/cJSON.h>

#include "api/api_c.h"

NV_API_C_BEGIN

/* Reloads the configuration file's live settings: 0, or non-zero with a message (possibly
 * empty) in the buffer. */
typedef int (*nv_api_engine_config_apply_fn)(char *message, size_t size);

void nv_api_engine_config_set_apply(nv_api_engine_config_apply_fn apply);
/* Called once right after the engine started the API. */
void nv_api_engine_config_note_startup(void);
/* True once an accepted restart's answer was sent or its deadline passed. */
int nv_api_engine_restart_due(void);
/* Checks a candidate tree: 0 when valid, -1 otherwise; with out_message, a copy of the message
 * of a failed api or flow_logger step (free()) or null. */
int nv_api_engine_config_check(const cJSON *tree, const char *path, int load_mode, char **out_message);

NV_API_C_END
