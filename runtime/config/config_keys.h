#pragma once

/* Small readers of the configuration document's key table and its error reporting. */

#include <cstddef>
#include <cstdint>
#include <span>

#include <cjson/cJSON.h>

/* One ERR line "engine: <message>" and the same message as a diagnostic at path. */
void config_key_error(const char *path, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* section.key must be an integer in [minimum, maximum]; an absent key leaves result alone.
 * 0, or -1 after the error "<section.key> must be an integer in [min, max]". */
int parse_u32_range(const cJSON *object, const char *section, const char *key, uint32_t minimum, uint32_t maximum,
                    uint32_t *result);
/* section.enabled must be true or false; 0, or -1 after "<section.enabled>: required boolean". */
int parse_required_bool(const cJSON *object, const char *section, bool *result);
/* One WARNING per member of object whose name is not among known. */
void warn_unknown_keys(const cJSON *object, const char *section, std::span<const char *const> known);
/* The integer part of a number member limited to the signed 32-bit range, else fallback. */
int json_get_int(const cJSON *object, const char *key, int fallback);
/* Copies text when it and its NUL fit in capacity; false (destination untouched) otherwise. */
bool copy_whole(char *destination, const char *text, size_t capacity);
