#pragma once

#include <cjson/cJSON.h>

/* Builds a candidate from the document and makes it the running configuration. With
 * keep_startup the startup-latched values of the running configuration are kept; with
 * check_mode plug-in folders that do not exist yet are accepted. 0, or -1 with the running
 * configuration untouched. */
int load_config_root(const cJSON *document, const char *config_path, bool keep_startup, bool check_mode);
