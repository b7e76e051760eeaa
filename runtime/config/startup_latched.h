#pragma once

#include <cstddef>

#include "nv/nv_config.h"

/* Values read at start-up that keep their startup value until the engine restarts. Each
 * keep step leaves the candidate with the running value and warns when they differ. */
void keep_startup_capture(nv_config *candidate, const nv_config *running, const char *config_path);
void keep_startup_backend_id(nv_config *candidate, const nv_config *running, const char *config_path);
void keep_startup_config_history_dir(nv_config *candidate, const nv_config *running, const char *config_path);

struct startup_latched_key {
    const char *section; /* top-level member */
    const char *member; /* member inside section, or nullptr for the whole section */
    void (*keep)(nv_config *candidate, const nv_config *running, const char *config_path);
};

inline constexpr startup_latched_key k_startup_latched_keys[] = {
    {"capture", nullptr, keep_startup_capture},
    {"engine", "backend_id", keep_startup_backend_id},
    {"engine", "config_history_dir", keep_startup_config_history_dir},
};

/* All keep steps, in table order. */
void keep_startup_values(nv_config *candidate, const nv_config *running, const char *config_path);
