/* Process-wide state of the engine process, shared by start-up, control work and shutdown. */
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include <cjson/cJSON.h>

struct nv_engine_control_capability;
struct nv_incident_recorder;
struct nv_flowlog;
struct nv_telemetry;

/* Where a reload is asked from, as start-up records it: 1 on the capture road (the capture
 * reader reloads), 0 on the inline road (the engine thread reloads). Not the runtime's reload
 * source number, which handle_control_signals is given. */
enum engine_reload_road : uint8_t { RELOAD_ROAD_INLINE = 0, RELOAD_ROAD_CAPTURE = 1 };

struct engine_state {
    bool eal_started;
    pthread_t main_thread;
    nv_engine_control_capability *control;
    nv_incident_recorder *incident_recorder;
    nv_telemetry *telemetry;
    engine_reload_road reload_road;
    bool commit_after_first_packet;
    const char *pending_ready;
    std::atomic<bool> restart_exit;
    cJSON *live_config;
    nv_flowlog *live_flowlog;
};

extern engine_state g_engine;

/* Cleans the packet framework up once, when it was started. */
void engine_eal_cleanup();
