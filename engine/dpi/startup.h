/* The two start-up roads; each runs to its shutdown and returns the exit status. */
#pragma once

#include <cjson/cJSON.h>

int run_capture_road(cJSON *config, const char *config_path);
int run_inline_road(cJSON *config, const char *config_path);
/* Registers the live-apply hook, starts the API routes and notes the start-up. */
void start_api(const char *config_path);
