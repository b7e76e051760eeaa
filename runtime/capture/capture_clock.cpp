/*
 * Packet-time clock of capture mode. Expiry and UPDATE records follow the capture's own
 * time stamps, so a replayed day expires flows as the day did. Each schedule catches up at
 * most four intervals per frame and then realigns: a jump in packet time never turns into
 * a burst of scans.
 */
#include "capture_pipeline.h"
#include "nv/nv_dpi.h"
#include "nv/nv_flow.h"
#include "nv/nv_flowlog.h"
#include "nv/nv_rt.h"
#include "nv/nv_stats.h"
#include "pcap_state.h"

pcap_clock_schedules g_pcap_clock{};
std::atomic<uint32_t> g_pcap_update_interval_ms{0};

namespace {

constexpr uint64_t kExpirePeriodMs[3] = {5000, 1000, 300000};
constexpr int kMaxCatchUp = 4;

uint64_t first_multiple_above(uint64_t t, uint64_t interval) { return interval == 0 ? 0 : t + interval - t % interval; }

} /* namespace */

void pcap_reset_schedules() {
    g_pcap_clock.next_flowlog_tick_ms = 0;
    for (uint64_t &next : g_pcap_clock.next_expire_tick_ms) next = 0;
}

void pcap_reset_clock() {
    pcap_reset_schedules();
    g_pcap_clock.last_time_ms = 0;
}

void pcap_advance_ticks(uint64_t t) {
    nv_flow_table *table = g_pcap_flow_table.load();
    nv_flow_table_set_current_time_ms(table, t);

    if (t < g_pcap_clock.last_time_ms) pcap_reset_schedules();
    g_pcap_clock.last_time_ms = t;

    const uint64_t interval = g_pcap_update_interval_ms.load();
    if (interval != 0 && g_pcap_clock.next_flowlog_tick_ms == 0)
        g_pcap_clock.next_flowlog_tick_ms = first_multiple_above(t, interval);
    for (int tier = 0; tier < 3; tier++)
        if (g_pcap_clock.next_expire_tick_ms[tier] == 0)
            g_pcap_clock.next_expire_tick_ms[tier] = t + kExpirePeriodMs[tier];

    if (interval != 0) {
        int passes = 0;
        while (passes < kMaxCatchUp && t >= g_pcap_clock.next_flowlog_tick_ms) {
            nv_flowlog_emit_updates(table, nv_flowlog_get_instance(), g_pcap_clock.next_flowlog_tick_ms, 0);
            g_pcap_clock.next_flowlog_tick_ms += interval;
            passes++;
        }
        if (passes == kMaxCatchUp) g_pcap_clock.next_flowlog_tick_ms = first_multiple_above(t, interval);
    }

    for (uint8_t tier = 0; tier < 3; tier++) {
        uint64_t &next = g_pcap_clock.next_expire_tick_ms[tier];
        int passes = 0;
        while (passes < kMaxCatchUp && t >= next) {
            const uint32_t expired =
                nv_flow_expire_tier(table, next * 1000000ull, tier, nv_dpi_get_flow_timeout_ns_for_tier(tier));
            __atomic_fetch_add(&g_lcore_stats[nv_current_stats_slot() % NV_STATS_ROWS].flows_expired, expired,
                               __ATOMIC_RELAXED);
            next += kExpirePeriodMs[tier];
            passes++;
        }
        if (passes == kMaxCatchUp) next = t + kExpirePeriodMs[tier];
    }
}
