#include <time.h>

#include <cstdio>

#include "api/api_routes.h"
#include "base/log_line.h"
#include "dpi/control_signals.h"
#include "dpi/engine_state.h"
#include "dpi/inline_control.h"
#include "dpi/stats_sampling.h"
#include "nv/nv_app_conf.h"
#include "nv/nv_carryover.h"
#include "nv/nv_config.h"
#include "nv/nv_dpi.h"
#include "nv/nv_engine_control.h"
#include "nv/nv_flow.h"
#include "nv/nv_flowlog.h"
#include "nv/nv_plugin_dispatch.h"
#include "nv/nv_reclaim.h"
#include "nv/nv_stats.h"
#include "nv/nv_systemd.h"
#include "nv/rte_eal.h"

namespace {

constexpr uint64_t kReadyRetryMs = 1000;
constexpr uint64_t kStatsPassMs = 100;
constexpr uint64_t kPeriodicMs = 1000;
constexpr uint64_t kExpiryPeriodMs[3] = {30000, 1000, 300000};
constexpr uint32_t kReclaimPerPass = 1024;

uint64_t first_multiple_after(uint64_t now, uint64_t step) { return (now / step + 1) * step; }

void stop_engine(multicore_control *c) {
    __atomic_store_n(&g_app_conf.running, 0, __ATOMIC_RELEASE);
    c->result = 1;
}

void send_health_ping(multicore_control *c, uint64_t now_ms) {
    c->ping_failed = nv_systemd_notify_watchdog(c->status) < 0;
    c->last_ping = now_ms;
}

/* False when the third counted stall window ends the engine. */
bool check_health(multicore_control *c, uint64_t now_ms) {
    const uint64_t app = app_rx_total();
    uint64_t hw = 0;
    if (watchdog_port_total(false, &hw) == 1) {
        if (app != c->last_app_total) {
            c->stall_windows = 0;
            c->stalled = false;
            c->last_app_total = app;
        } else {
            const bool grew = hw > c->last_hw_total;
            if (grew || c->stalled) {
                if (c->grace > 0) {
                    c->grace--;
                } else {
                    c->stall_windows++;
                    NV_LOG_WARNING("engine", "Dataplane stall detected (%u/%u): hw_rx=%lu app_rx=%lu", c->stall_windows,
                                   kStallWindowsToExit, static_cast<unsigned long>(hw),
                                   static_cast<unsigned long>(app));
                    if (c->stall_windows >= kStallWindowsToExit) {
                        NV_LOG_ERR("engine", "Dataplane stall: %u consecutive windows — exiting for systemd restart",
                                   c->stall_windows);
                        stop_engine(c);
                        return false;
                    }
                }
            }
            c->stalled = grew;
        }
        c->last_hw_total = hw;
    }
    const nv_stats_snapshot *stats = nv_stats_get();
    snprintf(c->status, sizeof c->status, "workers=%u flows=%lu rx=%lu", g_app_conf.ports[0].nb_rx_queues,
             static_cast<unsigned long>(stats != nullptr ? stats->flows_active : 0), static_cast<unsigned long>(app));
    c->last_health = now_ms;
    send_health_ping(c, now_ms);
    return true;
}

void expire_flows(multicore_control *c, nv_flow_table *table, uint64_t now_ms) {
    for (uint32_t tier = 0; tier < 3; tier++) {
        if (now_ms - c->last_expiry[tier] < kExpiryPeriodMs[tier]) continue;
        c->last_expiry[tier] = now_ms;
        const uint32_t expired = nv_flow_expire_tier(table, now_ms * 1000000u, static_cast<uint8_t>(tier),
                                                     nv_dpi_get_flow_timeout_ns_for_tier(tier));
        if (expired != 0) NV_LOG_DEBUG("engine", "Expired %u flows from tier %u", expired, tier);
    }
}

void emit_updates(multicore_control *c, nv_flow_table *table, uint64_t now_ms) {
    if (c->update_interval_ms == 0 || table == nullptr || now_ms < c->next_update_ms) return;
    for (uint32_t i = 0; i < kMaxUpdateCatchUp && now_ms >= c->next_update_ms; i++) {
        nv_flowlog_emit_updates(table, nv_flowlog_get_instance(), c->next_update_ms, rte_get_main_lcore());
        c->next_update_ms += c->update_interval_ms;
    }
    /* A long pause is not worked off: later intervals start from now. */
    if (now_ms >= c->next_update_ms) c->next_update_ms = first_multiple_after(now_ms, c->update_interval_ms);
}

} /* namespace */

void multicore_control_init(multicore_control *c, uint64_t watchdog_ms, uint64_t start_ms) {
    *c = multicore_control{};
    c->watchdog_ms = watchdog_ms;
    c->retry_ms = watchdog_retry_ms(watchdog_ms);
    c->grace = 1;
    c->last_ready_mark = start_ms;
    c->last_stats_pass = start_ms;
    c->last_health = start_ms;
    c->last_periodic = start_ms;
    for (uint64_t &at : c->last_expiry) at = start_ms;
}

bool multicore_control_pass(multicore_control *c, nv_flow_table *table, uint64_t now_ms) {
    if (now_ms - c->last_ready_mark >= kReadyRetryMs) {
        c->last_ready_mark = now_ms;
        if (g_engine.pending_ready != nullptr && nv_systemd_notify_ready(g_engine.pending_ready) >= 0)
            g_engine.pending_ready = nullptr;
        if (c->commit_retry) c->commit_retry = nv_carryover_commit() != 1;
    }
    if (c->update_interval_ms == 0) {
        c->update_interval_ms = nv_flowlog_get_update_interval_ms(nv_flowlog_get_instance());
        if (c->update_interval_ms != 0) c->next_update_ms = first_multiple_after(now_ms, c->update_interval_ms);
    }
    if (nv_reclaim_queue_enabled()) nv_reclaim_drain(kReclaimPerPass);
    if (now_ms - c->last_stats_pass >= kStatsPassMs) {
        c->last_stats_pass = now_ms;
        aggregate_stats(table);
        nv_stats_sample_detectors(now_ms);
        sample_incidents(now_ms);
    }
    if (c->watchdog_ms > 0) {
        if (now_ms - c->last_health >= c->watchdog_ms) {
            if (!check_health(c, now_ms)) return false;
        } else if (c->ping_failed && now_ms - c->last_ping >= c->retry_ms) {
            send_health_ping(c, now_ms);
        }
    }
    if (now_ms - c->last_periodic >= kPeriodicMs) {
        c->last_periodic = now_ms;
        nv_plugin_runtime_periodic();
    }
    const uint32_t interval = nv_config_get()->stats_interval_sec;
    if (interval != 0 && (!c->stats_logged || now_ms - c->last_stats_log >= uint64_t(interval) * 1000u)) {
        c->stats_logged = true;
        c->last_stats_log = now_ms;
        nv_stats_log_periodic(interval);
    }
    if (rte_lcore_count() >= 2 && table != nullptr) expire_flows(c, table, now_ms);
    emit_updates(c, table, now_ms);
    return true;
}

int run_multicore_control_loop(multicore_control *c, nv_flow_table *table) {
    while (__atomic_load_n(&g_app_conf.running, __ATOMIC_ACQUIRE) != 0) {
        nv_api_routes_poll();
        if (!multicore_control_pass(c, table, control_now_ms())) break;
        handle_control_signals(table, NV_RELOAD_SOURCE_ENGINE);
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return c->result;
}
