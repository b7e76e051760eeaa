#include "config/startup_latched.h"

#include <cstring>

#include "base/log_line.h"

void keep_startup_capture(nv_config *candidate, const nv_config *running, const char *config_path) {
    if (candidate->live_batch_ms != running->live_batch_ms)
        NV_LOG_WARNING("engine", "%s: capture.live_batch_ms change takes effect on restart", config_path);
    candidate->live_batch_ms = running->live_batch_ms;
}

void keep_startup_backend_id(nv_config *candidate, const nv_config *running, const char *config_path) {
    if (candidate->backend_id_state != running->backend_id_state ||
        std::strncmp(candidate->backend_id, running->backend_id, sizeof candidate->backend_id) != 0)
        NV_LOG_WARNING("engine",
                       "engine.backend_id in %s differs from the startup value; backend identity is not reloadable "
                       "and keeps the startup value until nv-dpi restarts",
                       config_path);
    candidate->backend_id_state = running->backend_id_state;
    std::memcpy(candidate->backend_id, running->backend_id, sizeof candidate->backend_id);
}

void keep_startup_config_history_dir(nv_config *candidate, const nv_config *running, const char *config_path) {
    if (std::strncmp(candidate->config_history_dir, running->config_history_dir,
                     sizeof candidate->config_history_dir) != 0)
        NV_LOG_WARNING("engine", "%s: engine.config_history_dir change takes effect on restart", config_path);
    std::memcpy(candidate->config_history_dir, running->config_history_dir, sizeof candidate->config_history_dir);
}

void keep_startup_values(nv_config *candidate, const nv_config *running, const char *config_path) {
    for (const startup_latched_key &row : k_startup_latched_keys) row.keep(candidate, running, config_path);
}
