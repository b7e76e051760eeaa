#include <cstring>

#include "config/config_build.h"
#include "config/install_places.h"

void nv_config_set_defaults(nv_config *config) {
    if (config == nullptr) return;
    /* Zeroing first gives every list, path and counter not named below its empty value. */
    std::memset(config, 0, sizeof *config);
    config->version = 1;
    std::strcpy(config->name, "vt-norvane");
    config->stats_interval_sec = 10;
    config->incident_recorder_enabled = true;
    config->incident_cooldown_sec = 30;
    config->welford_enabled = true;
    config->forecasting_enabled = true;
    std::strcpy(config->plugin_root, nv_places::k_default_plugin_root);
    std::strcpy(config->plugin_override_root, nv_places::k_default_plugin_override_root);
    config->plugin_trust_strict = true;
    config->backend_id_state = NV_BACKEND_ID_ABSENT;
    std::strcpy(config->config_history_dir, "config-history");
    config->carryover_protocols = NV_CARRYOVER_TCP | NV_CARRYOVER_QUIC | NV_CARRYOVER_WIREGUARD;
    config->carryover_max_downtime_sec = 120;
    config->idle_resume_window_sec = 1800;
    config->unidentified_packet_limit = 16;
    config->partial_packet_limit = 64;
    config->subscriber_max_entries = 256;
    config->subscriber_name_max_len = 32;
    config->subscriber_device_max_len = 32;
    config->live_batch_ms = -1;
}
