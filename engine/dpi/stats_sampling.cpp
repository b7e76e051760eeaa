#include "dpi/stats_sampling.h"

#include "dpi/engine_state.h"
#include "nv/nv_flow.h"
#include "nv/nv_stats.h"

void aggregate_stats(nv_flow_table *flow_table) {
    nv_stats_aggregate(flow_table != nullptr ? nv_flow_table_active_count(flow_table) : 0);
}

void sample_incidents(uint64_t now_ms) {
    if (g_engine.incident_recorder == nullptr) return;
    double scores[6] = {};
    nv_stats_get_anomaly_scores(scores, 6);
    nv_incident_recorder_sample(g_engine.incident_recorder, nv_stats_get(), now_ms, scores[2], scores[0], scores[4]);
}
