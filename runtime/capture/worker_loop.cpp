/*
 * The inline packet worker. The packet-framework shim has no ports, so the loop receives
 * nothing: it publishes its counters and, when the process has a single lcore, keeps the
 * flow table on the monotonic clock (tier expiry, the plug-ins' periodic hook, UPDATE
 * records). The tick counter is read only every 256th pass.
 */
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/cpu_relax.h"
#include "base/log_line.h"
#include "nv/nv_app_conf.h"
#include "nv/nv_dpi.h"
#include "nv/nv_flow.h"
#include "nv/nv_flowlog.h"
#include "nv/nv_plugin_dispatch.h"
#include "nv/nv_plugin_runtime.h"
#include "nv/nv_rt.h"
#include "nv/nv_stats.h"
#include "nv/rte_eal.h"
#include "nv/rte_mbuf.h"
#include "worker_state.h"

uint8_t g_lcore_start_state[NV_DPI_MAX_LCORES];
nv_worker_stats g_worker_stats[NV_DPI_MAX_WORKERS];
uint32_t g_worker_stats_slot[NV_DPI_MAX_WORKERS];
nv_tx_defer_ring g_tx_defer_queues[NV_DPI_MAX_WORKERS][NV_DPI_TX_DEFER_RINGS];

namespace {

constexpr uint32_t kHousekeepingEveryPasses = 256;
constexpr uint64_t kTier0ScanMs = 30000;
constexpr uint64_t kTier1ScanMs = 1000;
constexpr uint64_t kTier2ScanMs = 300000;
constexpr uint64_t kPeriodicMs = 1000;
constexpr int kMaxCatchUp = 4;

void set_start_state(uint32_t lcore, uint8_t state) {
    if (lcore < NV_DPI_MAX_LCORES) __atomic_store_n(&g_lcore_start_state[lcore], state, __ATOMIC_RELEASE);
}

uint8_t start_state(uint32_t lcore) { return __atomic_load_n(&g_lcore_start_state[lcore], __ATOMIC_ACQUIRE); }

bool app_running(const nv_app_conf *conf) { return __atomic_load_n(&conf->running, __ATOMIC_ACQUIRE) != 0; }

uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t first_multiple_above(uint64_t t, uint64_t interval) { return interval == 0 ? 0 : t + interval - t % interval; }

/* Position of lcore among the worker lcores (main lcore excluded); -1 when it is none. */
int32_t worker_position(uint32_t lcore) {
    if (rte_lcore_count() == 1 && lcore == rte_get_main_lcore()) return 0;
    int32_t position = 0;
    for (unsigned id = rte_get_next_lcore(~0u, 1, 0); id < RTE_MAX_LCORE; id = rte_get_next_lcore(id, 1, 0)) {
        if (id == lcore) return position;
        position++;
    }
    return -1;
}

uint32_t queue_limit(const nv_app_conf *conf) {
    uint32_t limit = UINT32_MAX;
    for (uint16_t p = 0; p < conf->nb_ports && p < NV_APP_MAX_PORTS; p++)
        limit = std::min<uint32_t>(limit, std::min(conf->ports[p].nb_rx_queues, conf->ports[p].nb_tx_queues));
    return limit;
}

uint64_t tx_defer_depth(uint32_t worker) {
    return static_cast<uint64_t>(g_tx_defer_queues[worker][0].count) + g_tx_defer_queues[worker][1].count;
}

void publish_tx_defer_depth(uint32_t worker) {
    nv_lcore_stats &slot = g_lcore_stats[g_worker_stats_slot[worker] % NV_STATS_ROWS];
    const uint64_t depth = tx_defer_depth(worker);
    __atomic_store_n(&slot.tx_deferred_queue_depth, depth, __ATOMIC_RELAXED);
    if (depth > __atomic_load_n(&slot.tx_deferred_queue_high_water, __ATOMIC_RELAXED))
        __atomic_store_n(&slot.tx_deferred_queue_high_water, depth, __ATOMIC_RELAXED);
}

struct housekeeping_clock {
    uint64_t hz;
    uint64_t tier_period[3];
    uint64_t periodic_period;
    uint64_t update_period;
    uint64_t update_interval_ms;
    uint64_t next_update_ms;
    uint64_t last_tier[3];
    uint64_t last_periodic;
    uint64_t last_update_check;
};

void housekeeping(housekeeping_clock &clock, uint32_t worker, uint32_t lcore, const char *who) {
    nv_flow_table *table = g_flow_table.load();
    const uint64_t now = nv_rt_tsc_now();
    const bool due[3] = {now - clock.last_tier[0] > clock.tier_period[0],
                         now - clock.last_tier[1] > clock.tier_period[1],
                         now - clock.last_tier[2] > clock.tier_period[2]};
    if (due[0] || due[1] || due[2]) {
        if (nv_plugin_runtime_worker_burst_begin(worker) != 0) {
            NV_LOG_ERR(who, "Failed to acquire immutable runtime image for flow expiration");
            abort();
        }
        const uint64_t ns = monotonic_ns();
        for (uint8_t tier = 0; tier < 3; tier++) {
            if (!due[tier]) continue;
            const uint32_t expired = nv_flow_expire_tier(table, ns, tier, nv_dpi_get_flow_timeout_ns_for_tier(tier));
            __atomic_fetch_add(&g_lcore_stats[g_worker_stats_slot[worker] % NV_STATS_ROWS].flows_expired, expired,
                               __ATOMIC_RELAXED);
            clock.last_tier[tier] = now;
        }
        nv_plugin_runtime_worker_burst_end(worker);
    }
    if (now - clock.last_periodic > clock.periodic_period) {
        nv_plugin_runtime_periodic();
        clock.last_periodic = now;
    }
    if (clock.update_interval_ms != 0 && now - clock.last_update_check > clock.update_period) {
        const uint64_t m = monotonic_ns() / 1000000u;
        int passes = 0;
        while (passes < kMaxCatchUp && m >= clock.next_update_ms) {
            nv_flowlog_emit_updates(table, nv_flowlog_get_instance(), clock.next_update_ms, lcore);
            clock.next_update_ms += clock.update_interval_ms;
            passes++;
        }
        if (passes == kMaxCatchUp) clock.next_update_ms = first_multiple_above(m, clock.update_interval_ms);
        clock.last_update_check = now;
    }
}

} /* namespace */

uint16_t nv_dpi_tx_defer_capacity(uint16_t ring_size) {
    if (ring_size == 0) return 256;
    if (ring_size > 1024) return 1024;
    return (ring_size & (ring_size - 1)) != 0 ? 256 : ring_size;
}

bool nv_dpi_lcore_polling(uint32_t lcore) {
    return lcore < NV_DPI_MAX_LCORES && start_state(lcore) == NV_LCORE_POLLING;
}

void nv_dpi_stop(void) { __atomic_store_n(&g_app_conf.running, 0, __ATOMIC_RELEASE); }

int nv_dpi_loop(nv_app_conf *conf) {
    if (conf == nullptr) conf = &g_app_conf;
    const uint32_t lcore = rte_lcore_id();
    if (lcore >= NV_DPI_MAX_LCORES) {
        NV_LOG_ERR("engine", "nv_dpi_loop must run on an EAL lcore");
        return -1;
    }
    if (conf->nb_ports < 2) {
        NV_LOG_ERR("engine", "DPI requires 2 ports (LAN and WAN), got %u", conf->nb_ports);
        set_start_state(lcore, NV_LCORE_FAILED);
        return -1;
    }
    char who[32];
    const int32_t position = worker_position(lcore);
    snprintf(who, sizeof(who), "worker%u", position < 0 ? lcore : static_cast<uint32_t>(position));
    if (position < 0) {
        NV_LOG_ERR(who, "No immutable-runtime worker slot for this lcore");
        set_start_state(lcore, NV_LCORE_FAILED);
        return -1;
    }
    const uint32_t worker = static_cast<uint32_t>(position);
    if (worker >= queue_limit(conf)) {
        NV_LOG_INFO(who, "Skipping lcore beyond the PMD RX/TX queue limit");
        set_start_state(lcore, NV_LCORE_SKIPPED);
        return 0;
    }
    if (worker >= NV_DPI_MAX_WORKERS) {
        NV_LOG_ERR(who, "Worker %u is beyond the %u worker slots", worker, NV_DPI_MAX_WORKERS);
        set_start_state(lcore, NV_LCORE_FAILED);
        return -1;
    }

    nv_set_thread_worker_id(static_cast<int32_t>(worker));
    g_worker_stats_slot[worker] = nv_current_stats_slot();
    NV_LOG_INFO(who, "Starting RTC DPI loop (queue %u)", worker);
    NV_LOG_INFO(who, "  LAN port: %u", conf->ports[0].port_id);
    NV_LOG_INFO(who, "  WAN port: %u", conf->ports[1].port_id);

    if (nv_plugin_runtime_thread_init(worker) != 0) {
        NV_LOG_ERR(who, "Failed to initialize plugin runtime thread");
        nv_clear_thread_worker_id();
        set_start_state(lcore, NV_LCORE_FAILED);
        return -1;
    }
    if (g_flow_table.load() == nullptr) {
        NV_LOG_ERR(who, "Flow table not initialized - call nv_dpi_init_flow_table() first");
        nv_plugin_runtime_thread_cleanup(worker);
        nv_plugin_runtime_worker_reader_unregister(worker);
        nv_clear_thread_worker_id();
        set_start_state(lcore, NV_LCORE_FAILED);
        return -1;
    }

    g_worker_stats[worker] = nv_worker_stats{};
    const uint16_t capacity = nv_dpi_tx_defer_capacity(conf->tx_defer_ring_size);
    for (nv_tx_defer_ring &ring : g_tx_defer_queues[worker]) {
        if (ring.count != 0) continue;
        ring.head = 0;
        ring.capacity = capacity;
    }
    publish_tx_defer_depth(worker);
    NV_LOG_INFO(who, "RTC Pipeline: RX → PARSE → FLOW LOOKUP → CLASSIFY → SUBSCRIBER → METRICS → PACKET → POLICY → TX");

    housekeeping_clock clock{};
    clock.hz = nv_shim_timer_hz();
    clock.update_interval_ms = nv_flowlog_get_update_interval_ms(nv_flowlog_get_instance());
    const bool single_lcore = rte_lcore_count() == 1;
    if (clock.update_interval_ms != 0) {
        clock.update_period = clock.hz * clock.update_interval_ms / 1000u;
        if (single_lcore)
            clock.next_update_ms = first_multiple_above(monotonic_ns() / 1000000u, clock.update_interval_ms);
    }
    clock.tier_period[0] = clock.hz * kTier0ScanMs / 1000u;
    clock.tier_period[1] = clock.hz * kTier1ScanMs / 1000u;
    clock.tier_period[2] = clock.hz * kTier2ScanMs / 1000u;
    clock.periodic_period = clock.hz * kPeriodicMs / 1000u;

    set_start_state(lcore, NV_LCORE_POLLING);
    for (uint64_t pass = 0; app_running(conf); pass++) {
        publish_tx_defer_depth(worker);
        if (pass % kHousekeepingEveryPasses == 0 && single_lcore) housekeeping(clock, worker, lcore, who);
        nv_cpu_relax();
    }

    set_start_state(lcore, NV_LCORE_NOT_STARTED);
    const nv_worker_stats &s = g_worker_stats[worker];
    NV_LOG_INFO(who, "Exiting RTC DPI loop");
    NV_LOG_INFO(who,
                "Final stats - RX: %lu pkts (%lu bytes), TX: %lu pkts (%lu bytes), Inspected: %lu, Blocked: %lu, "
                "TX dropped: %lu, Flows: %lu",
                static_cast<unsigned long>(s.rx_packets), static_cast<unsigned long>(s.rx_bytes),
                static_cast<unsigned long>(s.tx_packets), static_cast<unsigned long>(s.tx_bytes),
                static_cast<unsigned long>(s.inspected), static_cast<unsigned long>(s.blocked),
                static_cast<unsigned long>(s.tx_dropped), static_cast<unsigned long>(s.flows));
    if (lcore == 1) nv_flow_table_stats_display(g_flow_table.load());
    nv_plugin_runtime_worker_reader_unregister(worker);
    nv_clear_thread_worker_id();
    return 0;
}

int nv_dpi_wait_workers_started(nv_app_conf *conf, bool (*should_stop)(void)) {
    if (conf == nullptr) conf = &g_app_conf;
    for (unsigned id = rte_get_next_lcore(~0u, 1, 0); id < RTE_MAX_LCORE; id = rte_get_next_lcore(id, 1, 0)) {
        for (;;) {
            uint8_t state = start_state(id);
            if (state == NV_LCORE_FAILED) {
                NV_LOG_ERR("engine", "Packet worker on lcore %u failed to start", id);
                return -1;
            }
            if (state != NV_LCORE_NOT_STARTED) break;
            if (!app_running(conf) || (should_stop != nullptr && should_stop())) return 1;
            timespec ms{0, 1000000};
            nanosleep(&ms, nullptr);
        }
    }
    return should_stop != nullptr && should_stop() ? 1 : 0;
}
