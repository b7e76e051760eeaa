#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log_line.h"
#include "dpi/control_signals.h"
#include "dpi/inline_control.h"
#include "nv/nv_app_conf.h"
#include "nv/nv_carryover.h"
#include "nv/nv_config.h"
#include "nv/nv_dpi.h"
#include "nv/nv_engine_control.h"
#include "nv/nv_stats.h"
#include "nv/nv_systemd.h"
#include "nv/rte_eal.h"

namespace {

constexpr uint64_t kDefaultPeriodMs = 1000;
constexpr uint64_t kDetectorWaitMs = 100;

bool app_running() { return __atomic_load_n(&g_app_conf.running, __ATOMIC_ACQUIRE) != 0; }

void set_app_running(bool running) { __atomic_store_n(&g_app_conf.running, running ? 1 : 0, __ATOMIC_RELEASE); }

void ping(single_core_control *c, uint64_t now_ms) {
    char status[64];
    snprintf(status, sizeof status, "workers=1 rx=%lu", static_cast<unsigned long>(c->status_app_total));
    c->ping_failed = nv_systemd_notify_watchdog(status) < 0;
    c->last_ping = now_ms;
}

bool retry_due(const single_core_control *c, uint64_t now_ms) {
    return c->ping_failed && now_ms - c->last_ping >= c->retry_ms;
}

void check_health(single_core_control *c, uint64_t now_ms) {
    if (c->pause_requested) {
        c->sample_valid = false;
        c->stalled = false;
        return;
    }
    const uint64_t app = app_rx_total();
    uint64_t hw = 0;
    if (watchdog_port_total(true, &hw) == 1) {
        if (c->sample_valid && app == c->last_app_total) {
            if (hw > c->last_hw_total) c->stalled = true;
        } else if (app != c->last_app_total) {
            c->stalled = false;
        }
        c->last_app_total = app;
        c->last_hw_total = hw;
        c->sample_valid = true;
    } else if (c->sample_valid && app != c->last_app_total) {
        c->stalled = false;
    }
    c->status_app_total = app;
    /* A stalled dataplane gets no pings: the service manager's watchdog ends the engine. */
    if (c->stalled) return;
    if (!c->health_pinged || now_ms - c->last_health >= c->watchdog_ms) {
        c->health_pinged = true;
        c->last_health = now_ms;
        ping(c, now_ms);
    } else if (retry_due(c, now_ms)) {
        ping(c, now_ms);
    }
}

void five_counters(uint64_t out[5]) {
    for (int i = 0; i < 5; i++) out[i] = 0;
    for (const nv_lcore_stats &row : g_lcore_stats) {
        out[0] += __atomic_load_n(&row.rx_packets, __ATOMIC_RELAXED);
        out[1] += __atomic_load_n(&row.tx_packets, __ATOMIC_RELAXED);
        out[2] += __atomic_load_n(&row.blocked_packets, __ATOMIC_RELAXED);
        out[3] += __atomic_load_n(&row.dropped_packets, __ATOMIC_RELAXED);
        out[4] += __atomic_load_n(&row.flows_created, __ATOMIC_RELAXED);
    }
}

void log_stats(single_core_control *c, uint64_t now_ms) {
    const uint32_t interval = nv_config_get()->stats_interval_sec;
    if (interval == 0) return;
    if (c->stats_started && now_ms - c->last_stats_log < uint64_t(interval) * 1000u) return;
    uint64_t now[5];
    five_counters(now);
    if (c->stats_started)
        NV_LOG_INFO("engine", "Stats (last %us): RX %lu pkts, TX %lu pkts, blocked %lu, dropped %lu, new flows %lu",
                    interval, static_cast<unsigned long>(now[0] - c->baselines[0]),
                    static_cast<unsigned long>(now[1] - c->baselines[1]),
                    static_cast<unsigned long>(now[2] - c->baselines[2]),
                    static_cast<unsigned long>(now[3] - c->baselines[3]),
                    static_cast<unsigned long>(now[4] - c->baselines[4]));
    std::memcpy(c->baselines, now, sizeof now);
    c->last_stats_log = now_ms;
    c->stats_started = true;
}

void *single_lcore_control(void *argument) {
    auto *c = static_cast<single_core_control *>(argument);
    pthread_mutex_lock(&c->mutex);
    while (c->running) {
        const uint64_t wait_ms = single_core_control_pass(c, control_now_ms());
        pthread_mutex_unlock(&c->mutex);
        pollfd wake{c->wake_read, POLLIN, 0};
        poll(&wake, 1, static_cast<int>(wait_ms));
        char drained[64];
        while (read(c->wake_read, drained, sizeof drained) > 0) {
        }
        pthread_mutex_lock(&c->mutex);
    }
    pthread_mutex_unlock(&c->mutex);
    return nullptr;
}

void close_pipe(single_core_control *c) {
    set_control_wake_fd(-1);
    if (c->wake_read >= 0) close(c->wake_read);
    if (c->wake_write >= 0) close(c->wake_write);
    c->wake_read = -1;
    c->wake_write = -1;
}

} /* namespace */

void single_core_control_init(single_core_control *c, uint64_t watchdog_ms) {
    *c = single_core_control{};
    c->wake_read = -1;
    c->wake_write = -1;
    c->mutex = PTHREAD_MUTEX_INITIALIZER;
    c->watchdog_ms = watchdog_ms;
    c->period_ms = watchdog_ms >= 1 && watchdog_ms <= 1999 ? (watchdog_ms == 1 ? 1 : watchdog_ms / 2) : kDefaultPeriodMs;
    c->retry_ms = watchdog_retry_ms(watchdog_ms);
    c->running = true;
}

uint64_t single_core_control_pass(single_core_control *c, uint64_t now_ms) {
    if (control_signal_pending()) {
        /* The packet loop returns to the main thread, which acts on the flags. */
        c->pause_requested = true;
        set_app_running(false);
    }
    if (now_ms < c->next_due) {
        if (!c->pause_requested && !c->stalled && retry_due(c, now_ms)) ping(c, now_ms);
    } else {
        c->next_due = now_ms + c->period_ms;
        if (c->watchdog_ms > 0) check_health(c, now_ms);
    }
    nv_stats_sample_detectors_direct(now_ms);
    if (app_running() && !shutdown_requested() && nv_dpi_lcore_polling(rte_get_main_lcore())) {
        if (!c->carryover_committed) c->carryover_committed = nv_carryover_commit() == 1;
        if (!c->ready_notified) c->ready_notified = nv_systemd_notify_ready("inline mode ready") >= 0;
    }
    log_stats(c, now_ms);

    uint64_t wait_ms = c->next_due > now_ms ? c->next_due - now_ms : 0;
    if ((nv_stats_welford_enabled() || nv_stats_forecasting_enabled()) && wait_ms > kDetectorWaitMs)
        wait_ms = kDetectorWaitMs;
    if (c->ping_failed && !c->pause_requested && !c->stalled) {
        const uint64_t retry_at = c->last_ping + c->retry_ms;
        const uint64_t left = retry_at > now_ms ? retry_at - now_ms : 0;
        if (left < wait_ms) wait_ms = left;
    }
    return wait_ms;
}

int single_core_control_start(single_core_control *c) {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        NV_LOG_ERR("engine", "Failed to create the single_lcore_control wake pipe: %s", strerror(errno));
        return 1;
    }
    c->wake_read = fds[0];
    c->wake_write = fds[1];
    set_control_wake_fd(c->wake_write);
    const int rc = pthread_create(&c->thread, nullptr, single_lcore_control, c);
    if (rc != 0) {
        NV_LOG_ERR("engine", "Failed to start the single_lcore_control thread: %s", strerror(rc));
        close_pipe(c);
        return 1;
    }
    /* Linux keeps thread names to 15 bytes. */
    pthread_setname_np(c->thread, "nv-lcore-ctl");
    return 0;
}

int run_single_core_road(single_core_control *c, nv_flow_table *table) {
    int result = 0;
    bool running = true;
    while (running) {
        const int rc = nv_dpi_loop(&g_app_conf);
        pthread_mutex_lock(&c->mutex);
        if (rc != 0) result = 1;
        set_app_running(rc == 0 && c->pause_requested);
        c->pause_requested = false;
        handle_control_signals(table, NV_RELOAD_SOURCE_ENGINE);
        running = app_running();
        c->running = running;
        pthread_mutex_unlock(&c->mutex);
    }
    if (app_rx_total() > 0) nv_carryover_commit();
    const char one = 1;
    const ssize_t ignored = write(c->wake_write, &one, 1);
    (void)ignored;
    pthread_join(c->thread, nullptr);
    close_pipe(c);
    pthread_mutex_destroy(&c->mutex);
    return result;
}
