#include "nv/nv_live.h"

#include "flow/flow_table_internal.h"

/* No watcher exists yet: the table needs no live state and ended flows go nowhere. */

int nv_live_table_init(nv_flow_table *table) {
    if (table == nullptr) return 0;
    table->clock_domain.store(NV_FLOW_CLOCK_LIVE, std::memory_order_relaxed);
    return 0;
}

void nv_live_table_cleanup(nv_flow_table *table) {
    if (table != nullptr) table->live = nullptr;
}

void nv_live_created(nv_flow_table *, nv_flow *, uint64_t) {}

void nv_live_ended(nv_flow_table *, nv_flow *, uint8_t, uint64_t) {}
