#pragma once

#include <cstddef>

/* Largest configuration file the loaders accept. */
inline constexpr long k_config_file_max_bytes = 1048576;

/* The whole file in a malloc'd buffer with one spare byte for a NUL, its size in *length.
 * Null after an ERR line and a diagnostic when the file cannot be opened, is empty or too
 * large, or cannot be read in full. */
char *read_file(const char *path, size_t *length);
