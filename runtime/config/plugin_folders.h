#pragma once

#include <cstddef>

#include "nv/nv_config.h"

/* Resolves, canonicalises and trust-checks candidate->plugin_root and
 * candidate->plugin_override_root; 0, or -1 after an ERR line and a diagnostic. */
int nv_config_resolve_plugin_folders(nv_config *candidate, const char *config_path, bool check_mode);

/* The install prefix's plug-in folder (or override folder) for an engine whose canonical
 * executable path is executable_path; 1 with the folder copied, else 0. */
int install_resource_root_for_executable(const char *executable_path, int override_folder, char *destination,
                                         size_t capacity);
