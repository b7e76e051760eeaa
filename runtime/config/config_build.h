#pragma once

/* Internal steps shared by the config document, loading and reload code. */

#include <cjson/cJSON.h>

#include "nv/nv_config.h"

/* Fills candidate from the parsed document; -1 on the first error (lists freed). */
int build_config_candidate(const cJSON *document, const char *config_path, bool check_mode,
                           nv_config *candidate);
/* The key table alone, over a candidate that starts as the built-in defaults. */
int parse_config_json(const cJSON *document, nv_config *candidate);
/* The built-in defaults listed for nv_config. */
void nv_config_set_defaults(nv_config *config);
