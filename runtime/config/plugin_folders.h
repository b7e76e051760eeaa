#pragma once

#include "nv/nv_config.h"

/* Resolves, canonicalises and trust-checks candidate->plugin_root and
 * candidate->plugin_override_root; 0, or -1 after an ERR line and a diagnostic. */
int nv_config_resolve_plugin_folders(nv_config *candidate, const char *config_path, bool check_mode);
