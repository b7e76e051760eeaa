/*
 * The incident recorder counts an incident when a detector score reaches the alarm threshold,
 * at most one per cooldown. What it keeps of an incident beyond its time, and its type, are
 * not built yet: the counts by type stay 0 and no incident is ever active.
 */
#include <new>

#include "base/log_line.h"
#include "nv/nv_stats.h"

struct nv_incident_recorder {
    uint64_t cooldown_ms;
    uint64_t last_incident_ms;
    uint64_t incidents;
    bool enabled;
};

nv_incident_recorder *nv_incident_recorder_init(uint32_t cooldown_sec, bool enabled) {
    auto *recorder = new (std::nothrow) nv_incident_recorder{};
    if (recorder == nullptr) return nullptr;
    recorder->cooldown_ms = static_cast<uint64_t>(cooldown_sec == 0 ? 30 : cooldown_sec) * 1000u;
    recorder->enabled = enabled;
    return recorder;
}

void nv_incident_recorder_sample(nv_incident_recorder *recorder, const nv_stats_snapshot *stats, uint64_t now_ms,
                                 double score_a, double score_b, double score_c) {
    if (recorder == nullptr || !recorder->enabled || stats == nullptr) return;
    const double threshold = nv_stats_get_alarm_threshold() / 100.0;
    if (score_a < threshold && score_b < threshold && score_c < threshold) return;
    if (recorder->incidents != 0 && now_ms - recorder->last_incident_ms < recorder->cooldown_ms) return;
    recorder->last_incident_ms = now_ms;
    recorder->incidents++;
    NV_LOG_WARNING("engine", "Incident recorded: scores %.2f %.2f %.2f, %lu active flows", score_a, score_b, score_c,
                   static_cast<unsigned long>(stats->flows_active));
}

uint64_t nv_incident_recorder_count(const nv_incident_recorder *recorder) {
    return recorder != nullptr ? recorder->incidents : 0;
}

void nv_incident_recorder_free(nv_incident_recorder *recorder) { delete recorder; }

void nv_incident_recorder_read_counts(const nv_incident_recorder *recorder, nv_incident_counts *out) {
    if (out == nullptr) return;
    *out = nv_incident_counts{};
    if (recorder != nullptr) out->all_time = static_cast<uint32_t>(recorder->incidents);
}
