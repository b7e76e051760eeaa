#include "flow/idle_resume.h"

/* Idle resume is not built yet: the records never exist, so the table runs without the feature
 * and every counter stays 0. */

int nv_flow_table_configure_idle_resume(nv_flow_table *, const nv_idle_resume_settings *) { return 0; }

int nv_flow_idle_resume_take(nv_flow_table *, nv_flow *, int, nv_idle_resume_hint *) { return 0; }

void nv_flow_idle_resume_get_stats(const nv_flow_table *table, nv_idle_resume_stats *stats) {
    if (stats == nullptr) return;
    *stats = nv_idle_resume_stats{};
    if (table == nullptr) return;
    stats->pending = table->idle.pending.load(std::memory_order_relaxed);
    stats->recorded = table->idle.recorded.load(std::memory_order_relaxed);
    stats->resumed = table->idle.resumed.load(std::memory_order_relaxed);
    stats->overwritten = table->idle.overwritten.load(std::memory_order_relaxed);
    stats->expired = table->idle.expired.load(std::memory_order_relaxed);
    stats->invalidated = table->idle.invalidated.load(std::memory_order_relaxed);
}

void idle_resume_on_retire(nv_flow_table *, nv_flow_stripe *, nv_flow *, uint8_t, bool) {}

void idle_resume_on_create(nv_flow_table *, nv_flow_stripe *, nv_flow *, uint32_t) {}

void idle_resume_expire_window(nv_flow_table *, nv_flow_stripe *, uint64_t) {}

void idle_resume_release(nv_flow_table *table) {
    if (table != nullptr) table->idle_records = nullptr;
}
