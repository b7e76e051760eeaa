/*
 * The inline road: ports from the configuration, checked and started through the packet
 * framework's port interface. The packet workers and the inline control loops behind them are
 * not part of this build: past a successful port start the road says so and unwinds.
 */
#include <cstring>

#include "api/api_routes.h"
#include "base/log_line.h"
#include "dpi/engine_settings.h"
#include "dpi/engine_state.h"
#include "dpi/port.h"
#include "dpi/startup.h"
#include "nv/nv_app_conf.h"
#include "nv/nv_app_registry.h"
#include "nv/nv_config.h"
#include "nv/nv_dpi.h"
#include "nv/nv_engine_control.h"
#include "nv/nv_flowlog.h"
#include "nv/nv_reclaim.h"
#include "nv/nv_running_config.h"
#include "nv/nv_stats.h"

namespace {

int fail_startup_with_running_config(cJSON *config, bool clean_running_config) {
    if (clean_running_config) {
        nv_api_routes_stop();
        nv_dpi_quiesce_and_flush();
        if (g_engine.live_flowlog != nullptr) {
            nv_flowlog_stop(g_engine.live_flowlog);
            nv_flowlog_cleanup(g_engine.live_flowlog);
            nv_flowlog_set_instance(nullptr);
            g_engine.live_flowlog = nullptr;
        }
        nv_dpi_cleanup();
        if (g_engine.control != nullptr) {
            nv_plugin_runtime_engine_control_admission_close();
            nv_engine_control_capability_release_internal(g_engine.control);
            g_engine.control = nullptr;
        }
        nv_incident_recorder_free(g_engine.incident_recorder);
        g_engine.incident_recorder = nullptr;
        nv_reclaim_queue_cleanup();
        nv_app_registry_shutdown();
        cJSON_Delete(g_engine.live_config);
        g_engine.live_config = nullptr;
        nv_running_config_cleanup();
    }
    if (g_app_conf.config_json == config) g_app_conf.config_json = nullptr;
    cJSON_Delete(config);
    if (g_engine.eal_started) {
        nv_port_close_all();
        engine_eal_cleanup();
    }
    return 1;
}

} /* namespace */

int run_inline_road(cJSON *config, const char *config_path) {
    g_app_conf.config_json = config;
    const nv_config *settings = nv_config_get();
    const char *source = settings->config_path[0] != '\0' ? settings->config_path : config_path;
    if (nv_running_config_init(config, source) < 0) {
        NV_LOG_ERR("engine", "Failed to initialize running config");
        return fail_startup_with_running_config(config, false);
    }
    g_engine.control = nv_engine_control_capability_acquire_internal();
    load_runtime_engine_overrides(config);

    const cJSON *ports = cJSON_GetObjectItemCaseSensitive(config, "ports");
    uint32_t mask = 0;
    if (cJSON_IsObject(ports)) {
        if (cJSON_GetObjectItemCaseSensitive(ports, "lan") != nullptr) mask |= 1;
        if (cJSON_GetObjectItemCaseSensitive(ports, "wan") != nullptr) mask |= 2;
        NV_LOG_INFO("engine", "Port mask 0x%x (from config ports section)", mask);
    }
    if (mask == 0) {
        NV_LOG_ERR("engine", "No ports configured. Add a 'ports' section with 'lan' and 'wan' to config");
        return fail_startup_with_running_config(config, true);
    }
    if (check_ports(mask) != 0) return fail_startup_with_running_config(config, true);
    resolve_peer_macs_from_config();
    uint32_t frames = 0;
    if (nv_port_negotiate_queues(&g_app_conf, &frames) != 0) {
        NV_LOG_ERR("engine", "Port queue negotiation failed");
        return fail_startup_with_running_config(config, true);
    }
    g_app_conf.pktmbuf_pool = create_mbuf_pool(frames);
    if (g_app_conf.pktmbuf_pool == nullptr || nv_port_init_all(&g_app_conf) != 0) {
        NV_LOG_ERR("engine", "Port initialization failed");
        return fail_startup_with_running_config(config, true);
    }
    NV_LOG_ERR("engine", "Inline forwarding is not available in this build");
    return fail_startup_with_running_config(config, true);
}
