#include "dpi/stats_sampling.h"

#include "dpi/engine_state.h"
#include "nv/nv_flow.h"
#include "nv/nv_stats.h"

void aggregate_stats(nv_flow_table *flow_table) {
    nv_stats_aggregate(flow_table != nullptr ? nv_flow_table_active_count(flow_table) : 0);
}

void sample_incidents(uint64_t now_ms) {
    if (g_engine.incident_recorder == nullptr) return;
    uint32_t scores[NV_WELFORD_METRICS] = {};
    nv_stats_get_anomaly_scores(scores, NV_WELFORD_METRICS);
    nv_incident_recorder_sample(g_engine.incident_recorder, nv_stats_get(), now_ms, scores[NV_WELFORD_DELTA_IMISSED],
                                scores[NV_WELFORD_MEMPOOL_PCT_FREE], scores[NV_WELFORD_DROP_RATE]);
}
