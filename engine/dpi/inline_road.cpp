/*
 * The inline road: ports from the configuration, checked and started through the packet
 * framework's port interface, then the packet workers with the control work beside them until a
 * stop, and the shutdown in order.
 */
#include <cstdio>
#include <cstring>

#include "api/api_routes.h"
#include "base/log_line.h"
#include "core/crash_report.h"
#include "dpi/control_signals.h"
#include "dpi/engine_settings.h"
#include "dpi/engine_state.h"
#include "dpi/inline_control.h"
#include "dpi/port.h"
#include "dpi/startup.h"
#include "nv/nv_app_conf.h"
#include "nv/nv_app_registry.h"
#include "nv/nv_carryover.h"
#include "nv/nv_config.h"
#include "nv/nv_dpi.h"
#include "nv/nv_engine_control.h"
#include "nv/nv_flowlog.h"
#include "nv/nv_plugin_dispatch.h"
#include "nv/nv_plugin_host.h"
#include "nv/nv_plugin_runtime.h"
#include "nv/nv_reclaim.h"
#include "nv/nv_rt.h"
#include "nv/nv_running_config.h"
#include "nv/nv_stats.h"
#include "nv/nv_subscriber.h"
#include "nv/nv_systemd.h"
#include "nv/rte_eal.h"

namespace {

constexpr uint32_t kNoQueueLimit = 65535;

void stop_flowlog() {
    if (g_engine.live_flowlog == nullptr) return;
    nv_flowlog_stop(g_engine.live_flowlog);
    nv_flowlog_cleanup(g_engine.live_flowlog);
    nv_flowlog_set_instance(nullptr);
    g_engine.live_flowlog = nullptr;
}

/* Everything start-up set up past the running configuration, in shutdown order. */
void release_running_state() {
    nv_api_routes_stop();
    nv_dpi_quiesce_and_flush();
    stop_flowlog();
    nv_dpi_cleanup();
    release_engine_control();
    free_engine_telemetry();
    nv_incident_recorder_free(g_engine.incident_recorder);
    g_engine.incident_recorder = nullptr;
    nv_reclaim_queue_cleanup();
    nv_app_registry_shutdown();
    cJSON_Delete(g_engine.live_config);
    g_engine.live_config = nullptr;
    nv_running_config_cleanup();
}

int fail_startup_with_running_config(cJSON *config, bool clean_running_config) {
    if (clean_running_config) release_running_state();
    if (g_app_conf.config_json == config) g_app_conf.config_json = nullptr;
    cJSON_Delete(config);
    if (g_engine.eal_started) {
        nv_port_close_all();
        engine_eal_cleanup();
    }
    return 1;
}

/* Fewer queues than workers: every port gets as many queue pairs as the scarcest one has. */
void adjust_workers_to_queues() {
    const uint32_t workers = port_worker_count();
    uint32_t queues = kNoQueueLimit;
    for (uint16_t i = 0; i < g_app_conf.nb_ports; i++) {
        const nv_app_port_conf &port = g_app_conf.ports[i];
        if (port.nb_rx_queues < queues) queues = port.nb_rx_queues;
        if (port.nb_tx_queues < queues) queues = port.nb_tx_queues;
    }
    if (queues >= workers) return;
    NV_LOG_WARNING("engine", "Worker/queue adjustment: %u workers reduced to %u (PMD queue limit)", workers, queues);
    for (uint16_t i = 0; i < g_app_conf.nb_ports; i++) {
        g_app_conf.ports[i].nb_rx_queues = static_cast<uint16_t>(queues);
        g_app_conf.ports[i].nb_tx_queues = static_cast<uint16_t>(queues);
    }
}

void give_stats_context(nv_flow_table *table) {
    uint16_t ids[NV_APP_MAX_PORTS];
    const uint16_t count = g_app_conf.nb_ports < NV_APP_MAX_PORTS ? g_app_conf.nb_ports : NV_APP_MAX_PORTS;
    for (uint16_t i = 0; i < count; i++) ids[i] = g_app_conf.ports[i].port_id;
    nv_stats_set_runtime_context(g_app_conf.pktmbuf_pool, count, ids, table);
}

void start_flowlog() {
    nv_flowlog *logger = g_engine.live_flowlog;
    if (logger != nullptr && nv_flowlog_start(logger) != 0) {
        NV_LOG_ERR("engine", "Failed to start flow logger");
        nv_flowlog_cleanup(logger);
        logger = nullptr;
    }
    g_engine.live_flowlog = logger;
    if (logger == nullptr) {
        NV_LOG_WARNING("engine", "Flow logger not initialized, flows will not be logged");
        return;
    }
    nv_flowlog_set_instance(logger);
}

int packet_worker(void *settings) { return nv_dpi_loop(static_cast<nv_app_conf *>(settings)); }

uint64_t watchdog_half_period_ms() {
    uint64_t half = 0;
    return nv_systemd_watchdog_interval_ms(&half) == 0 ? half : 0;
}

/* Packet workers on every core but the main one, the control work beside them; 0 or 1. */
int run_workers(nv_flow_table *table) {
    if (rte_eal_mp_remote_launch(packet_worker, &g_app_conf, 0) != 0) {
        NV_LOG_ERR("engine", "Failed to launch packet workers");
        __atomic_store_n(&g_app_conf.running, 0, __ATOMIC_RELEASE);
        return 1;
    }
    if (rte_lcore_count() == 1) {
        single_core_control control;
        single_core_control_init(&control, watchdog_half_period_ms());
        if (single_core_control_start(&control) != 0) return 1;
        return run_single_core_road(&control, table);
    }
    multicore_control control;
    multicore_control_init(&control, watchdog_half_period_ms(), control_now_ms());
    const int started = nv_dpi_wait_workers_started(&g_app_conf, shutdown_requested);
    if (started < 0) {
        NV_LOG_ERR("engine", "A packet worker did not start, shutting down");
        __atomic_store_n(&g_app_conf.running, 0, __ATOMIC_RELEASE);
        control.result = 1;
    } else if (started == 0) {
        control.commit_retry = nv_carryover_commit() != 1;
        if (nv_systemd_notify_ready("inline mode ready") < 0) g_engine.pending_ready = "inline mode ready";
    }
    const int result = run_multicore_control_loop(&control, table);
    rte_eal_mp_wait_lcore();
    return result;
}

int shut_down(cJSON *config, int result) {
    nv_systemd_notify_stopping();
    printf("\n=== Final Statistics ===\n");
    for (uint16_t i = 0; i < g_app_conf.nb_ports; i++) nv_port_stats_display(g_app_conf.ports[i].port_id);
    fflush(stdout);
    release_running_state();
    nv_port_close_all();
    g_app_conf.config_json = nullptr;
    cJSON_Delete(config);
    engine_eal_cleanup();
    NV_LOG_INFO("engine", "Shutdown complete");
    if (g_engine.restart_exit.load() && result == 0) return 75;
    return result;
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
    adjust_workers_to_queues();

    g_engine.live_config = cJSON_Duplicate(config, 1);
    if (g_engine.live_config == nullptr) {
        NV_LOG_ERR("engine", "Failed to retain live config JSON: %s", source);
        return fail_startup_with_running_config(config, true);
    }
    if (nv_app_registry_init(64) < 0) {
        NV_LOG_ERR("engine", "app registry initialization failed");
        return fail_startup_with_running_config(config, true);
    }
    nv_runtime_deployment_mode_set_internal(NV_DEPLOYMENT_MODE_INLINE);
    if (nv_plugin_runtime_discover_from_json() != 0) {
        NV_LOG_ERR("engine", "Failed to discover plugin runtime");
        return fail_startup_with_running_config(config, true);
    }
    nv_crash_report_set_plugins();
    if (nv_dpi_init_flow_table() < 0) {
        NV_LOG_ERR("engine", "Failed to initialize flow table");
        return fail_startup_with_running_config(config, true);
    }
    nv_flow_table *table = nv_dpi_get_flow_table();

    g_engine.live_flowlog = nv_flowlog_init(g_engine.live_config);
    if (g_engine.live_flowlog != nullptr) nv_flowlog_set_clock_domain(g_engine.live_flowlog, 0);

    nv_plugin_runtime_stats_init();
    give_stats_context(nullptr);

    g_engine.incident_recorder =
        nv_incident_recorder_init(settings->incident_cooldown_sec, settings->incident_recorder_enabled);
    apply_anomaly_settings(settings);
    if (!start_engine_telemetry()) return fail_startup_with_running_config(config, true);
    if (nv_subscriber_init(config) != 0) {
        NV_LOG_ERR("engine", "Failed to initialize subscriber table");
        return fail_startup_with_running_config(config, true);
    }
    if (nv_plugin_runtime_activate_with_flow_table(table) != 0) {
        NV_LOG_ERR("engine", "Failed to activate plugin runtime");
        return fail_startup_with_running_config(config, true);
    }
    if (nv_plugin_runtime_telemetry_init(g_engine.telemetry) != 0) {
        NV_LOG_ERR("engine", "Plugin telemetry initialization failed");
        return fail_startup_with_running_config(config, true);
    }

    g_engine.reload_road = RELOAD_ROAD_INLINE;
    if (rte_lcore_count() < 2)
        NV_LOG_WARNING("engine", "HTTP API unavailable: single-lcore inline mode has no API control loop");
    else
        start_api(config_path);
    if (nv_subscriber_maintenance_start() != 0) {
        NV_LOG_ERR("engine", "Failed to start subscriber maintenance");
        return fail_startup_with_running_config(config, true);
    }
    start_flowlog();

    NV_LOG_INFO("engine", "Starting DPI with %u worker(s) on %u port(s)...", g_app_conf.ports[0].nb_rx_queues,
                g_app_conf.nb_ports);
    NV_LOG_INFO("engine", "  Port 0 = LAN (subscriber side)");
    NV_LOG_INFO("engine", "  Port 1 = WAN (internet side)");
    NV_LOG_INFO("engine", "Press Ctrl+C to stop");

    if (rte_lcore_count() > 1 && nv_reclaim_queue_init() != 0)
        NV_LOG_WARNING("engine", "Deferred reclaim queue disabled (init failed)");
    give_stats_context(table);
    nv_carryover_load();

    return shut_down(config, run_workers(table));
}
