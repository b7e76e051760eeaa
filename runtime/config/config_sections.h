#pragma once

/* The sections of the configuration document's key table, each filling part of a candidate.
 * Each returns 0, or -1 after reporting the error. */

#include <cjson/cJSON.h>

#include "nv/nv_config.h"

/* engine (may be absent or not an object), except engine.config_history_dir. */
int parse_engine_section(const cJSON *engine, nv_config *candidate);
/* engine.config_history_dir as written; the folder is resolved later. */
int parse_config_history_dir_key(const cJSON *engine, nv_config *candidate);
/* engine.backend_id: the state and, when valid, the identifier. Never an error. */
void read_backend_id(const cJSON *engine, nv_config *candidate);
/* direction and its local subnets; the candidate then owns the lists. */
int parse_direction_section(const cJSON *document, nv_config *candidate);
/* flow_table with its restart carry-over and idle resume. */
int parse_flow_table_section(const cJSON *document, nv_config *candidate);
int parse_restart_carryover(const cJSON *flow_table, nv_config *candidate);
int parse_idle_resume(const cJSON *flow_table, nv_config *candidate);
