/* What the inline control passes read: the clock and the packet counters. */
#include <time.h>

#include "dpi/inline_control.h"
#include "nv/nv_app_conf.h"
#include "nv/nv_stats.h"
#include "nv/rte_ethdev.h"

uint64_t app_rx_total() {
    uint64_t total = 0;
    for (const nv_lcore_stats &row : g_lcore_stats) total += __atomic_load_n(&row.rx_packets, __ATOMIC_RELAXED);
    return total;
}

int watchdog_port_total(bool include_missed, uint64_t *total) {
    uint64_t sum = 0;
    const uint16_t ports = g_app_conf.nb_ports < NV_APP_MAX_PORTS ? g_app_conf.nb_ports : NV_APP_MAX_PORTS;
    for (uint16_t i = 0; i < ports; i++) {
        rte_eth_stats stats{};
        if (rte_eth_stats_get(g_app_conf.ports[i].port_id, &stats) != 0) return 0;
        sum += stats.ipackets + (include_missed ? stats.imissed : 0);
    }
    *total = sum;
    return 1;
}

uint64_t watchdog_retry_ms(uint64_t watchdog_ms) {
    if (watchdog_ms == 0 || watchdog_ms >= 400) return 100;
    return (watchdog_ms < 4 ? 4 : watchdog_ms) / 4;
}

uint64_t control_now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}
