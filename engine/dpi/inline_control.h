/* The control work of the inline road: the control loop on the main thread when packet workers
 * run on other cores, and the control thread beside the packet loop on a single core. A pass
 * takes the time as an argument, so a caller can drive it with any clock. */
#pragma once

#include <pthread.h>
#include <stdint.h>

struct nv_flow_table;

/* The monotonic clock in milliseconds. */
uint64_t control_now_ms();
/* Received packets summed over every worker row. */
uint64_t app_rx_total();
/* 1 and the configured ports' received packets (plus missed ones when asked); 0 when any port's
 * statistics cannot be read. */
int watchdog_port_total(bool include_missed, uint64_t *total);
/* Retry period of a failed watchdog ping for a half-period of watchdog_ms (0 = no watchdog). */
uint64_t watchdog_retry_ms(uint64_t watchdog_ms);

constexpr uint32_t kStallWindowsToExit = 3;
constexpr uint32_t kMaxUpdateCatchUp = 4;

/* The multi-core loop's own state; start_ms is when the loop begins. */
struct multicore_control {
    uint64_t watchdog_ms; /* W: half the service manager's watchdog period, 0 = none */
    uint64_t retry_ms; /* P */
    uint64_t last_ready_mark;
    bool commit_retry;
    uint64_t update_interval_ms; /* U, from the flow logger; 0 = none */
    uint64_t next_update_ms;
    uint64_t last_stats_pass;
    uint64_t last_health;
    uint64_t last_ping;
    bool ping_failed;
    uint64_t last_app_total;
    uint64_t last_hw_total;
    bool stalled;
    uint32_t grace;
    uint32_t stall_windows;
    uint64_t last_periodic;
    bool stats_logged;
    uint64_t last_stats_log;
    uint64_t last_expiry[3];
    char status[128];
    int result;
};

void multicore_control_init(multicore_control *control, uint64_t watchdog_ms, uint64_t start_ms);
/* Steps 2 to 10 of one pass at now_ms; false when a dataplane stall ends the engine (the
 * running flag is cleared and the result is 1). */
bool multicore_control_pass(multicore_control *control, nv_flow_table *table, uint64_t now_ms);
/* Runs passes on the calling thread, each followed by the signals' actions and a 1 ms sleep,
 * until the running flag clears; returns the result. */
int run_multicore_control_loop(multicore_control *control, nv_flow_table *table);

/* Shared by the main thread (between packet-loop runs) and the control thread; every field is
 * guarded by the mutex. */
struct single_core_control {
    int wake_read;
    int wake_write;
    pthread_mutex_t mutex;
    pthread_t thread;
    uint64_t watchdog_ms; /* W */
    uint64_t period_ms; /* T */
    uint64_t retry_ms; /* P */
    uint64_t next_due;
    uint64_t last_health;
    bool health_pinged;
    uint64_t last_hw_total;
    uint64_t last_app_total;
    bool sample_valid;
    bool stalled;
    bool ping_failed;
    uint64_t last_ping;
    uint64_t status_app_total;
    bool running;
    bool pause_requested;
    bool ready_notified;
    bool carryover_committed;
    bool stats_started;
    uint64_t last_stats_log;
    uint64_t baselines[5];
};

void single_core_control_init(single_core_control *control, uint64_t watchdog_ms);
/* One pass of the control thread at now_ms, with the mutex held; returns how long to wait on the
 * wake pipe (ms) before the next pass. */
uint64_t single_core_control_pass(single_core_control *control, uint64_t now_ms);
/* Makes the wake pipe and starts the control thread: 0, or 1 after logging why not. */
int single_core_control_start(single_core_control *control);
/* Runs the packet loop on the calling thread, acting on signals between runs, until the running
 * flag stays clear; then stops the control thread. Returns the result (0 or 1). */
int run_single_core_road(single_core_control *control, nv_flow_table *table);
