#include "dpi/control_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "api/api_engine_config.h"
#include "api/api_routes.h"
#include "base/log_line.h"
#include "dpi/engine_state.h"
#include "nv/nv_app_conf.h"
#include "nv/nv_engine_control.h"
#include "nv/nv_flowlog.h"
#include "nv/nv_pcap.h"
#include "nv/nv_stats.h"

namespace {

constexpr int kRestartExitStatus = 75;

volatile sig_atomic_t g_shutdown_signal = 0;
volatile sig_atomic_t g_reload_requested = 0;
volatile sig_atomic_t g_dump_requested = 0;
volatile sig_atomic_t g_reopen_requested = 0;
std::atomic<int> g_wake_fd{-1};

void stop_running() {
    __atomic_store_n(&g_app_conf.running, 0, __ATOMIC_RELEASE);
    nv_pcap_stop();
}

} /* namespace */

void signal_handler(int signal) {
    const int saved_errno = errno;
    switch (signal) {
    case SIGHUP: g_reload_requested = 1; break;
    case SIGINT:
    case SIGTERM:
        g_shutdown_signal = signal;
        nv_pcap_cancel();
        if (!pthread_equal(pthread_self(), g_engine.main_thread)) pthread_kill(g_engine.main_thread, signal);
        break;
    case SIGUSR1: g_dump_requested = 1; break;
    case SIGUSR2: g_reopen_requested = 1; break;
    default: break;
    }
    const int fd = g_wake_fd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const char one = 1;
        const ssize_t ignored = write(fd, &one, 1);
        (void)ignored;
    }
    errno = saved_errno;
}

void install_signal_handlers() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = signal_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGHUP, signal_handler);
    signal(SIGUSR1, signal_handler);
    signal(SIGUSR2, signal_handler);
}

void set_control_wake_fd(int fd) { g_wake_fd.store(fd); }

bool shutdown_requested() { return g_shutdown_signal != 0; }

bool control_signal_pending() {
    return g_shutdown_signal != 0 || g_reload_requested != 0 || g_dump_requested != 0 || g_reopen_requested != 0;
}

void handle_control_signals(nv_flow_table *flow_table, int source) {
    if (!g_engine.restart_exit.load() && nv_api_engine_restart_due()) {
        g_engine.restart_exit.store(true);
        NV_LOG_INFO("engine", "Restart requested through the API, shutting down (exit status %d)...",
                    kRestartExitStatus);
        stop_running();
    }
    if (g_shutdown_signal != 0) {
        const int signal_number = g_shutdown_signal;
        g_shutdown_signal = 0;
        NV_LOG_INFO("engine", "Signal %d received, shutting down...", signal_number);
        stop_running();
    }
    if (g_dump_requested != 0) {
        g_dump_requested = 0;
        nv_stats_dump_all(flow_table);
    }
    if (g_reopen_requested != 0) {
        g_reopen_requested = 0;
        NV_LOG_INFO("engine", "Reopening flow log files...");
        nv_flowlog_reopen(nv_flowlog_get_instance());
    }
    if (g_reload_requested != 0) {
        g_reload_requested = 0;
        if (g_engine.control == nullptr) {
            NV_LOG_ERR("engine", "SIGHUP config reload unavailable before config control initialization");
        } else {
            NV_LOG_INFO("engine", "Reloading configuration after SIGHUP...");
            char message[NV_RELOAD_MESSAGE_BYTES];
            if (nv_runtime_reload_from_disk_internal(g_engine.control, source, g_engine.telemetry, message) == 0)
                NV_LOG_INFO("engine", "SIGHUP config reload complete");
            else
                NV_LOG_ERR("engine", "SIGHUP config reload failed: %s", message);
        }
        if (nv_api_routes_service() != nullptr) nv_api_routes_reload();
    }
}
