/*
 * The capture road: capture files, batch and watched folders, and mirror capture of a live
 * interface, all read on the main thread with the control work as the loop's callback.
 */
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "api/api_engine_config.h"
#include "api/api_routes.h"
#include "base/log_line.h"
#include "core/crash_report.h"
#include "dpi/capture_control.h"
#include "dpi/control_signals.h"
#include "dpi/engine_settings.h"
#include "dpi/engine_state.h"
#include "dpi/startup.h"
#include "nv/nv_app_conf.h"
#include "nv/nv_app_registry.h"
#include "nv/nv_carryover.h"
#include "nv/nv_config.h"
#include "nv/nv_engine_control.h"
#include "nv/nv_pcap.h"
#include "nv/nv_plugin_dispatch.h"
#include "nv/nv_plugin_host.h"
#include "nv/nv_rt.h"
#include "nv/nv_running_config.h"
#include "nv/nv_stats.h"
#include "nv/nv_subscriber.h"
#include "nv/nv_systemd.h"
#include "nv/nv_telemetry.h"

namespace {

constexpr uint64_t kControlPeriodCapMs = 1000;

int api_apply_config(char *message, size_t size) {
    const int source = g_engine.reload_road == RELOAD_ROAD_CAPTURE ? NV_RELOAD_SOURCE_CAPTURE : NV_RELOAD_SOURCE_ENGINE;
    if (!nv_runtime_reload_allowed_internal(g_engine.control, source)) {
        snprintf(message, size, "the engine cannot reload at this point");
        return -1;
    }
    NV_LOG_INFO("engine", "Reloading configuration after a config API save...");
    char reload_message[NV_RELOAD_MESSAGE_BYTES];
    if (nv_runtime_reload_from_disk_internal(g_engine.control, source, g_engine.telemetry, reload_message) != 0) {
        NV_LOG_ERR("engine", "Config API reload failed: %s", reload_message);
        snprintf(message, size, "%s", reload_message);
        return -1;
    }
    NV_LOG_INFO("engine", "Config API reload complete");
    return 0;
}

void release_control() {
    if (g_engine.control == nullptr) return;
    nv_engine_control_capability_release_internal(g_engine.control);
    g_engine.control = nullptr;
}

void free_telemetry() {
    nv_telemetry_cleanup(g_engine.telemetry);
    g_engine.telemetry = nullptr;
}

void free_incident_recorder() {
    nv_incident_recorder_free(g_engine.incident_recorder);
    g_engine.incident_recorder = nullptr;
}

int fail_pcap_startup(cJSON *config, bool clean_running_config) {
    if (clean_running_config) {
        nv_api_routes_stop();
        nv_pcap_cleanup();
        free_telemetry();
        release_control();
        free_incident_recorder();
        nv_app_registry_shutdown();
        nv_subscriber_cleanup();
        nv_clear_thread_worker_id();
        nv_running_config_cleanup();
    }
    g_app_conf.config_json = nullptr;
    cJSON_Delete(config);
    engine_eal_cleanup();
    return 1;
}

int run_capture() {
    if (g_pcap_conf.live_iface != nullptr) {
        NV_LOG_INFO("engine", "Running in mirror mode on %s", g_pcap_conf.live_iface);
        return nv_pcap_live_loop();
    }
    const uint32_t delay = g_pcap_conf.inter_file_delay_sec;
    if (g_pcap_conf.pcap_file_count > 0) {
        NV_LOG_INFO("engine", "Processing %zu PCAP file(s)%s%s", static_cast<size_t>(g_pcap_conf.pcap_file_count),
                    g_pcap_conf.loop ? " (looping)" : "", delay != 0 ? " (with delay)" : "");
        if (delay != 0) NV_LOG_INFO("engine", "Inter-PCAP delay: %u seconds", delay);
        return nv_pcap_process_all();
    }
    if (g_pcap_conf.batch_dir != nullptr) {
        NV_LOG_INFO("engine", "Batch processing directory: %s%s", g_pcap_conf.batch_dir,
                    g_pcap_conf.loop ? " (looping)" : "");
        if (delay != 0) NV_LOG_INFO("engine", "Inter-PCAP delay: %u seconds", delay);
        return nv_pcap_process_batch();
    }
    NV_LOG_INFO("engine", "Watching directory: %s", g_pcap_conf.poll_dir);
    return nv_pcap_poll_loop();
}

} /* namespace */

void start_api(const char *config_path) {
    const char *source = g_running_config.source_path[0] != '\0' ? g_running_config.source_path : config_path;
    nv_api_engine_config_set_apply(api_apply_config);
    nv_api_routes_start(g_engine.telemetry, nv_config_get(), &g_engine.incident_recorder, source);
    nv_api_engine_config_note_startup();
}

int run_capture_road(cJSON *config, const char *config_path) {
    NV_LOG_INFO("engine", "Running in PCAP mode");
    g_app_conf.config_json = config;
    const nv_config *settings = nv_config_get();
    const char *source = settings->config_path[0] != '\0' ? settings->config_path : config_path;
    if (nv_running_config_init(config, source) < 0) {
        NV_LOG_ERR("engine", "Failed to initialize running config");
        return fail_pcap_startup(config, false);
    }
    g_engine.control = nv_engine_control_capability_acquire_internal();
    const bool live = g_pcap_conf.live_iface != nullptr;
    nv_runtime_deployment_mode_set_internal(live ? NV_DEPLOYMENT_MODE_MIRROR : NV_DEPLOYMENT_MODE_PCAP);

    /* Discovery also starts the application registry the flow logger reads. */
    if (nv_plugin_runtime_discover_from_json() != 0) {
        NV_LOG_ERR("engine", "Failed to discover plugin runtime");
        return fail_pcap_startup(config, true);
    }
    nv_crash_report_set_plugins();

    if (nv_pcap_init(config) != 0) {
        NV_LOG_ERR("engine", "PCAP init failed");
        return fail_pcap_startup(config, true);
    }
    if (nv_plugin_runtime_activate_with_flow_table(nv_pcap_get_flow_table()) != 0) {
        NV_LOG_ERR("engine", "Failed to activate plugin runtime");
        return fail_pcap_startup(config, true);
    }
    nv_set_thread_worker_id(0);
    if (nv_plugin_runtime_thread_init(0) < 0) {
        NV_LOG_ERR("engine", "Failed to initialize plugin runtime thread for worker 0");
        return fail_pcap_startup(config, true);
    }
    g_engine.telemetry = nv_telemetry_init_headless();
    if (g_engine.telemetry == nullptr) return fail_pcap_startup(config, true);
    nv_telemetry_set_user_data(g_engine.telemetry, &g_app_conf);
    if (nv_plugin_runtime_bringup_first_image(g_engine.telemetry) != 0) {
        NV_LOG_ERR("engine", "Failed to publish the first dispatch image");
        return fail_pcap_startup(config, true);
    }

    g_engine.incident_recorder =
        nv_incident_recorder_init(settings->incident_cooldown_sec, settings->incident_recorder_enabled);
    nv_tel_cmd_set_incident_recorder(g_engine.incident_recorder);
    apply_anomaly_settings(settings);

    nv_carryover_load();
    g_engine.reload_road = RELOAD_ROAD_CAPTURE;
    start_api(config_path);

    nv_pcap_set_loop_callback(pcap_telemetry_callback, nullptr);
    uint64_t half_watchdog = 0;
    if (nv_systemd_watchdog_interval_ms(&half_watchdog) == 0) {
        nv_pcap_set_watchdog_interval_ms(
            static_cast<uint32_t>(half_watchdog < kControlPeriodCapMs ? half_watchdog : kControlPeriodCapMs));
        nv_pcap_set_watchdog_deadline(pcap_watchdog_deadline_ms);
    }
    nv_pcap_set_loop_wake(nv_api_routes_wake_fd);

    if (!live && g_pcap_conf.poll_dir == nullptr) {
        g_engine.commit_after_first_packet = true;
        /* Unsupervised (1) counts as sent; only a failed send stays pending. */
        if (nv_systemd_notify_ready("pcap mode") < 0) g_engine.pending_ready = "pcap mode";
    } else {
        g_engine.pending_ready = live ? "mirror mode" : "pcap mode";
    }

    const int result = run_capture();
    /* A stop signal ends the capture at once; what it asked for is still to be logged. */
    handle_control_signals(nv_pcap_get_flow_table(), NV_RELOAD_SOURCE_CAPTURE);

    if (__atomic_load_n(&g_pcap_conf.packets_processed, __ATOMIC_RELAXED) > 0) nv_carryover_commit();
    nv_pcap_stats_display();
    nv_api_routes_stop();
    nv_pcap_cleanup();
    free_telemetry();
    release_control();
    free_incident_recorder();
    nv_app_registry_shutdown();
    nv_subscriber_cleanup();
    nv_running_config_cleanup();
    g_app_conf.config_json = nullptr;
    cJSON_Delete(config);
    engine_eal_cleanup();
    nv_clear_thread_worker_id();
    NV_LOG_INFO("engine", "PCAP processing complete");
    if (g_engine.restart_exit.load()) return 75;
    return result < 0 ? 1 : 0;
}
