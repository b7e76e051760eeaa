#include "dpi/capture_control.h"

#include "api/api_routes.h"
#include "dpi/control_signals.h"
#include "dpi/engine_state.h"
#include "dpi/stats_sampling.h"
#include "nv/nv_carryover.h"
#include "nv/nv_config.h"
#include "nv/nv_engine_control.h"
#include "nv/nv_flow.h"
#include "nv/nv_pcap.h"
#include "nv/nv_plugin_dispatch.h"
#include "nv/nv_stats.h"
#include "nv/nv_systemd.h"

namespace {

constexpr uint64_t kStatsPassMs = 100;
constexpr uint64_t kExtendEveryMs = 1000;
constexpr uint64_t kExtendUsec = 10000000;

struct capture_timers {
    uint64_t last_stats_pass;
    uint64_t last_second;
    uint64_t periodic_seconds;
    bool extended;
    uint64_t last_extend;
    bool committed;
};

struct watchdog_pinger {
    bool checked;
    uint64_t interval;
    bool pinged;
    uint64_t last_interval_ping;
    bool last_failed;
    uint64_t last_attempt;
    uint64_t retry;
};

capture_timers g_timers;
watchdog_pinger g_pinger;

void control_pass_ready(uint64_t now_ms) {
    if (nv_pcap_startup_settled()) {
        const bool packets_read = __atomic_load_n(&g_pcap_conf.packets_processed, __ATOMIC_RELAXED) > 0;
        if (!g_timers.committed && (!g_engine.commit_after_first_packet || packets_read))
            g_timers.committed = nv_carryover_commit() == 1;
        if (g_engine.pending_ready != nullptr && nv_systemd_notify_ready(g_engine.pending_ready) >= 0)
            g_engine.pending_ready = nullptr;
        return;
    }
    if (g_engine.pending_ready == nullptr) return;
    if (!g_timers.extended || now_ms - g_timers.last_extend >= kExtendEveryMs) {
        nv_systemd_notify_extend_timeout(kExtendUsec);
        g_timers.extended = true;
        g_timers.last_extend = now_ms;
    }
}

void once_a_second() {
    handle_control_signals(nv_pcap_get_flow_table(), NV_RELOAD_SOURCE_CAPTURE);
    nv_plugin_runtime_periodic();
    const uint32_t interval = nv_config_get()->stats_interval_sec;
    if (interval == 0) return;
    /* The first second only starts the count. */
    if (g_timers.periodic_seconds++ == 0) return;
    if ((g_timers.periodic_seconds - 1) % interval == 0) nv_stats_log_periodic(interval);
}

} /* namespace */

void pcap_watchdog_ping(uint64_t now_ms) {
    if (!g_pinger.checked) {
        g_pinger.checked = true;
        uint64_t half = 0;
        if (nv_systemd_watchdog_interval_ms(&half) == 0 && half > 0) {
            g_pinger.interval = half < 1000 ? half : 1000;
            g_pinger.retry = half >= 400 ? 100 : (g_pinger.interval < 4 ? 4 : g_pinger.interval) / 4;
        }
    }
    if (g_pinger.interval == 0) return;
    bool due = false;
    if (!g_pinger.pinged || now_ms - g_pinger.last_interval_ping >= g_pinger.interval) {
        due = true;
        g_pinger.pinged = true;
        g_pinger.last_interval_ping = now_ms;
    }
    if (g_pinger.last_failed && now_ms - g_pinger.last_attempt >= g_pinger.retry) due = true;
    if (!due) return;
    g_pinger.last_failed = nv_systemd_notify_watchdog("pcap loop healthy") < 0;
    g_pinger.last_attempt = now_ms;
}

uint64_t pcap_watchdog_deadline_ms() {
    if (!g_pinger.pinged) return 0;
    uint64_t deadline = g_pinger.last_interval_ping + g_pinger.interval;
    if (g_pinger.last_failed && g_pinger.last_attempt + g_pinger.retry < deadline)
        deadline = g_pinger.last_attempt + g_pinger.retry;
    return deadline;
}

void pcap_telemetry_callback(void *context, uint64_t now_ms, bool control_due) {
    (void)context;
    nv_flow_table *table = nv_pcap_get_flow_table();
    const uint64_t capture_clock = table != nullptr ? nv_flow_table_current_time_ms(table) : 0;
    const bool pass_due = now_ms - g_timers.last_stats_pass >= kStatsPassMs;
    const bool sample_due = nv_stats_detectors_due(capture_clock);
    if (pass_due || sample_due) {
        aggregate_stats(table);
        if (sample_due) nv_stats_sample_detectors(capture_clock);
    }
    if (pass_due) {
        sample_incidents(now_ms);
        g_timers.last_stats_pass = now_ms;
    }
    if (!control_due) return;

    if (!shutdown_requested()) control_pass_ready(now_ms);
    pcap_watchdog_ping(now_ms);
    nv_api_routes_poll();
    pcap_watchdog_ping(now_ms);

    const uint64_t second = now_ms / 1000;
    if (second != g_timers.last_second) {
        g_timers.last_second = second;
        once_a_second();
    }
    pcap_watchdog_ping(now_ms);
}
