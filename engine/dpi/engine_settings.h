/* Engine keys applied at start. */
#pragma once

#include <cjson/cJSON.h>

struct nv_config;

/* Inline road: burst size, transmit retries and deferred transmit from the engine section. */
void load_runtime_engine_overrides(const cJSON *config);
/* Both roads: the detector settings, and one log line of what runs. */
void apply_anomaly_settings(const nv_config *config);
