/* Shutdown: every flow ends with reason shutdown, pending retirements are finalized, the deferred
 * reclaim queue is drained, and plug-in state left on any entry is handed to the flow-free callback. */
#include "base/log_line.h"
#include "flow/flow_table_internal.h"
#include "nv/nv_reclaim.h"

using namespace nvflow;

namespace {
constexpr uint32_t kReclaimDrainBatch = 1024;
}

uint32_t nv_flow_table_flush(nv_flow_table *table) {
    if (table == nullptr) return 0;
    NV_LOG_INFO("engine", "Flushing %u active flows", table->active.load(std::memory_order_relaxed));
    /* Every END record of the flush waits for room while the flow log runs: shutdown has no
     * real-time input to fall behind. */
    table->flowlog_wait.fetch_or(kFlowlogWaitFlush, std::memory_order_relaxed);
    uint32_t retired_total = 0;
    nv_flow *finalize[kFlushRound];
    for (uint32_t si = 0; si < table->stripe_count; ++si) {
        nv_flow_stripe *s = &table->stripes[si];
        for (uint8_t tier = 0; tier < NV_FLOW_TIER_COUNT; ++tier) {
            uint32_t retired;
            do {
                retired = 0;
                uint32_t kept = 0;
                stripe_lock(s);
                nv_flow *f = s->tier_tail[tier];
                while (f != nullptr && retired < kFlushRound) {
                    nv_flow *toward_mru = f->lru_prev;
                    if (table->state[index_of(table, f)].load(std::memory_order_relaxed) == NV_FLOW_ENTRY_ACTIVE) {
                        if (retire_locked(table, s, f, NV_FLOW_END_SHUTDOWN, load_last_seen(f))) finalize[kept++] = f;
                        ++retired;
                    }
                    f = toward_mru;
                }
                stripe_unlock(s);
                for (uint32_t i = 0; i < kept; ++i) nv_flow_finalize_retired(table, finalize[i]);
                retired_total += retired;
            } while (retired != 0);
        }
    }
    nv_flow_table_finalize_pending(table);
    table->flowlog_wait.fetch_and(static_cast<uint8_t>(~kFlowlogWaitFlush), std::memory_order_relaxed);
    while (nv_reclaim_drain(kReclaimDrainBatch) >= kReclaimDrainBatch) {
    }
    return retired_total;
}

uint32_t nv_flow_table_release_orphaned_plugin_state(nv_flow_table *table) {
    if (table == nullptr) return 0;
    uint32_t cleaned = 0;
    for (uint32_t i = 0; i < table->max_entries; ++i) {
        nv_flow *f = &table->entries[i];
        bool any = false;
        for (void *p : f->plugin_state) any = any || p != nullptr;
        if (!any) continue;
        if (table->flow_free != nullptr) table->flow_free(f, table->flow_free_ctx);
        ++cleaned;
    }
    if (cleaned != 0)
        NV_LOG_WARNING("engine", "Flow table shutdown recovered plugin state from %u flow entries", cleaned);
    return cleaned;
}
