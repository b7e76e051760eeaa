#pragma once

/* Internal steps shared by the config document, loading and reload code. */

#include <cjson/cJSON.h>

#include "nv/nv_config.h"

/* Fills candidate from the parsed document; -1 on the first error (lists freed). */
int build_config_candidate(const cJSON *document, const char *config_path, bool check_mode, nv_config *candidate);
/* The key table alone, over a candidate that starts as the built-in defaults. */
int parse_config_json(const cJSON *document, nv_config *candidate);
/* The built-in defaults listed for nv_config. */
void nv_config_set_defaults(nv_config *config);
/* Frees a configuration's local-subnet strings and arrays and empties the list; safe to repeat. */
void free_local_subnets(nv_direction_config *direction);
/* Resolves engine.config_history_dir (or "config-history") against the config file's folder
 * into candidate->config_history_dir; -1 after an ERR line and a diagnostic. */
int resolve_config_history_dir(nv_config *candidate, const cJSON *document, const char *config_path);
/* True for a canonical lower-case UUID that is neither nil nor all-f. */
bool backend_id_is_canonical(const char *text);
/* The WARNING for backend identifier states 2, 3 and 4, written when a load does not keep
 * the startup values. */
void warn_backend_id_state(const nv_config *config, const char *config_path);
