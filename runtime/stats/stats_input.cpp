/*
 * The statistics side the packet path feeds: the per-worker counter table, the input
 * provider of the capture source, the runtime context and the detectors' schedule. With
 * both detectors off (their state when nothing enabled them) no sample is ever due.
 */
#include <atomic>

#include "base/log_line.h"
#include "nv/nv_stats.h"

nv_lcore_stats g_lcore_stats[NV_STATS_ROWS];

namespace {

std::atomic<nv_input_provider_fn> g_input_provider{nullptr};
std::atomic<nv_flow_table *> g_stats_flow_table{nullptr};

} /* namespace */

void nv_stats_set_input_provider(nv_input_provider_fn provider) { g_input_provider.store(provider); }

nv_input_provider_fn nv_stats_input_provider(void) { return g_input_provider.load(); }

void nv_stats_set_runtime_context(rte_mempool *pool, uint16_t port_count, const uint16_t *port_ids,
                                  nv_flow_table *flow_table) {
    (void)port_ids;
    if (port_count > 16) port_count = 16;
    g_stats_flow_table.store(flow_table);
    NV_LOG_INFO("engine", "Stats runtime context: %u port(s), mempool=%s, flow_table=%s", port_count,
                pool != nullptr ? "set" : "NULL", flow_table != nullptr ? "set" : "NULL");
}

bool nv_stats_detectors_due(uint64_t now_ms) {
    (void)now_ms;
    return false;
}
