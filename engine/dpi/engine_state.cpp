#include "dpi/engine_state.h"

#include "base/log_line.h"
#include "nv/nv_app_conf.h"
#include "nv/nv_engine_control.h"
#include "nv/nv_telemetry.h"
#include "nv/rte_eal.h"

engine_state g_engine;

void engine_eal_cleanup() {
    if (!g_engine.eal_started) return;
    g_engine.eal_started = false;
    rte_eal_cleanup();
}

bool start_engine_telemetry() {
    g_engine.telemetry = nv_telemetry_init_headless();
    if (g_engine.telemetry == nullptr) {
        NV_LOG_ERR("engine", "Failed to allocate the fixed telemetry command arena");
        return false;
    }
    nv_telemetry_set_user_data(g_engine.telemetry, &g_app_conf);
    nv_tel_cmd_set_incident_recorder(g_engine.incident_recorder);
    NV_LOG_INFO("engine", "Telemetry command arena initialized");
    return true;
}

void free_engine_telemetry() {
    nv_telemetry_cleanup(g_engine.telemetry);
    g_engine.telemetry = nullptr;
}

void release_engine_control() {
    if (g_engine.control == nullptr) return;
    /* Start-up may fail before the plug-in runtime, whose clean-up closes admission, ran. */
    nv_plugin_runtime_engine_control_admission_close();
    nv_engine_control_capability_release_internal(g_engine.control);
    g_engine.control = nullptr;
}
