/* Periodic UPDATE records: one per logged flow whose last record is older than the boundary.
 * Where the table's records wait for room (offline input) the pass waits for the flow log;
 * otherwise a full flow-log queue interrupts the pass and the next pass resumes at the same
 * stripe with the same boundary. */
#include "flow/flow_table_internal.h"
#include "nv/nv_flowlog.h"

using namespace nvflow;

namespace {

/* A flow whose NEW was refused (new_logged 2) still gets its UPDATE records. */
bool qualifies(const nv_flow_table *t, const nv_flow *f, uint64_t boundary) {
    return t->state[index_of(t, f)].load(std::memory_order_relaxed) == NV_FLOW_ENTRY_ACTIVE &&
           load_new_logged(f) != 0 && load_last_record_ms(f) < boundary;
}

uint32_t collect(nv_flow_table *t, nv_flow_stripe *s, uint64_t boundary, nv_flow **out) {
    uint32_t n = 0;
    stripe_lock(s);
    for (uint8_t tier = 0; tier < NV_FLOW_TIER_COUNT && n < kUpdateBatch; ++tier) {
        for (nv_flow *f = s->tier_head[tier]; f != nullptr && n < kUpdateBatch; f = f->lru_next) {
            if (!qualifies(t, f, boundary)) continue;
            t->pins[index_of(t, f)].fetch_add(1, std::memory_order_acq_rel);
            out[n++] = f;
        }
    }
    stripe_unlock(s);
    return n;
}

bool still_active(nv_flow_table *t, nv_flow_stripe *s, nv_flow *f) {
    stripe_lock(s);
    const bool active = t->state[index_of(t, f)].load(std::memory_order_relaxed) == NV_FLOW_ENTRY_ACTIVE;
    stripe_unlock(s);
    return active;
}

} /* namespace */

uint32_t nv_flowlog_emit_updates(nv_flow_table *table, nv_flowlog *logger, uint64_t boundary_ms, uint32_t worker_id) {
    if (table == nullptr || logger == nullptr || boundary_ms == 0) return 0;
    const uint32_t count = table->stripe_count;
    const uint32_t start = table->update_resume_stripe.load(std::memory_order_relaxed) % count;
    const uint64_t saved = table->update_resume_boundary.load(std::memory_order_relaxed);
    const uint64_t boundary = saved != 0 && saved <= boundary_ms ? saved : boundary_ms;

    uint32_t queued = 0;
    nv_flow *batch[kUpdateBatch];
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t si = (start + k) % count;
        nv_flow_stripe *s = &table->stripes[si];
        for (;;) {
            const uint32_t n = collect(table, s, boundary, batch);
            uint32_t batch_queued = 0;
            for (uint32_t i = 0; i < n; ++i) {
                nv_flow *f = batch[i];
                nv_flow_entry_lock(table, f);
                if (still_active(table, s, f) && load_new_logged(f) != 0 && load_last_record_ms(f) < boundary) {
                    if (flowlog_waits(table)) nv_flowlog_wait_for_room(logger);
                    if (!(nv_flowlog_update_at(logger, f, boundary, worker_id) & 1)) {
                        nv_flow_entry_unlock(table, f);
                        for (uint32_t j = i; j < n; ++j) nv_flow_release(table, batch[j]);
                        table->update_resume_stripe.store(si, std::memory_order_relaxed);
                        table->update_resume_boundary.store(boundary, std::memory_order_relaxed);
                        return queued;
                    }
                    ++queued;
                    ++batch_queued;
                }
                nv_flow_entry_unlock(table, f);
                nv_flow_release(table, f);
            }
            if (n < kUpdateBatch || batch_queued == 0) break;
        }
    }
    table->update_resume_boundary.store(0, std::memory_order_relaxed);
    return queued;
}
