#pragma once

#include <cstddef>

#include <cjson/cJSON.h>

/* The strict parser; buffer holds length bytes plus room for a NUL, comments are blanked in place.
 * name is the file path, or "buffer", as it appears in the ERR lines. */
cJSON *parse_jsonc_strict(char *buffer, size_t length, const char *name);
