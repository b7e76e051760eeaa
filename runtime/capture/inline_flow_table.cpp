/*
 * Set-up and shutdown of the inline mode's flow table, in the order that keeps plug-in
 * state and the carry-over consistent: save before the flush, flush before the plug-ins
 * go, free deferred state before the table itself.
 */
#include "base/log_line.h"
#include "capture/flow_table_setup.h"
#include "nv/nv_carryover.h"
#include "nv/nv_config.h"
#include "nv/nv_dpi.h"
#include "nv/nv_flow.h"
#include "nv/nv_live.h"
#include "nv/nv_plugin_dispatch.h"
#include "nv/nv_plugin_runtime.h"
#include "nv/nv_reclaim.h"
#include "nv/nv_stats.h"
#include "nv/nv_subscriber.h"
#include "nv/rte_mbuf.h"
#include "worker_state.h"

std::atomic<nv_flow_table *> g_flow_table{nullptr};

namespace {

constexpr uint32_t kReclaimBatch = 1024;

bool table_flushed() { return __atomic_load_n(&g_flow_table_flushed, __ATOMIC_ACQUIRE) != 0; }
void set_table_flushed(bool on) { __atomic_store_n(&g_flow_table_flushed, on ? 1 : 0, __ATOMIC_RELEASE); }

} /* namespace */

nv_flow_table *nv_dpi_get_flow_table(void) { return g_flow_table.load(); }

int nv_dpi_init_flow_table(void) {
    if (g_flow_table.load() != nullptr) {
        NV_LOG_WARNING("engine", "Flow table already initialized");
        return 0;
    }
    const nv_config *config = nv_config_get();
    nv_flow_table *table = nv_flow_table_init(config->max_flows, config->hash_buckets, config->buffer_ring_bytes);
    if (table == nullptr) {
        NV_LOG_ERR("engine", "Failed to initialize flow table");
        return -1;
    }
    g_flow_table.store(table);
    set_table_flushed(false);
    apply_flow_table_settings(table, config);
    if (!bind_flow_table_to_plugins(table)) {
        NV_LOG_ERR("engine", "Failed to initialize flow table");
        g_flow_table.store(nullptr);
        nv_flow_table_cleanup(table);
        return -1;
    }
    return 0;
}

void nv_dpi_quiesce_and_flush(void) {
    nv_flow_table *table = g_flow_table.load();
    nv_live_unbind(table);
    nv_subscriber_maintenance_stop();
    if (table_flushed()) return;
    nv_carryover_save(table);
    nv_plugin_runtime_quiesce_process_state();
    if (table != nullptr) {
        nv_flow_table_flush(table);
        while (nv_flow_table_finalize_pending(table) != 0) {
        }
        nv_flow_table_release_orphaned_plugin_state(table);
    }
    while (nv_reclaim_drain(kReclaimBatch) >= kReclaimBatch) {
    }
    set_table_flushed(true);
}

int nv_dpi_cleanup(void) {
    nv_dpi_quiesce_and_flush();
    for (uint32_t worker = 0; worker < NV_DPI_MAX_WORKERS; worker++) {
        for (nv_tx_defer_ring &ring : g_tx_defer_queues[worker]) {
            if (ring.count == 0) continue;
            NV_LOG_INFO("engine", "Worker %u: dropping %u deferred TX packets at shutdown", worker, ring.count);
            const uint16_t count = ring.count;
            for (uint16_t i = 0; i < count; i++) {
                const uint32_t at = (ring.head + i) % NV_DPI_TX_DEFER_SLOTS;
                rte_pktmbuf_free(ring.slots[at]);
                ring.slots[at] = nullptr;
            }
            ring.head = 0;
            ring.count = 0;
            __atomic_fetch_add(&g_worker_stats[worker].tx_dropped, count, __ATOMIC_RELAXED);
            nv_lcore_stats &slot = g_lcore_stats[g_worker_stats_slot[worker] % NV_STATS_ROWS];
            __atomic_fetch_add(&slot.tx_deferred_dropped, count, __ATOMIC_RELAXED);
        }
    }
    for (uint32_t worker = 0; worker < NV_DPI_MAX_WORKERS; worker++) nv_plugin_runtime_thread_cleanup(worker);
    NV_LOG_INFO("engine", "DPI cleanup: starting plugin runtime cleanup");
    nv_plugin_runtime_cleanup();
    NV_LOG_INFO("engine", "DPI cleanup: plugin runtime cleanup complete");
    if (nv_flow_table *table = g_flow_table.exchange(nullptr)) {
        nv_plugin_runtime_unbind_flow_table(table);
        nv_flow_table_cleanup(table);
    }
    set_table_flushed(false);
    NV_LOG_INFO("engine", "DPI cleanup: starting subscriber cleanup");
    nv_subscriber_cleanup();
    NV_LOG_INFO("engine", "DPI cleanup: subscriber cleanup complete");
    return 0;
}
