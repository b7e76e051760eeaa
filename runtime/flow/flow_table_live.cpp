/* Pinning for live sampling from a control thread, and visiting the active flows. */
#include <cstdlib>

#include "base/log_line.h"
#include "flow/flow_table_internal.h"

using namespace nvflow;

uint32_t nv_flow_live_pin_all(nv_flow_table *table, nv_flow **out) {
    uint32_t n = 0;
    for (uint32_t b = 0; b < table->bucket_count; ++b) {
        nv_flow_stripe *s = &table->stripes[stripe_of_bucket(table, b)];
        stripe_lock(s);
        for (nv_flow *f = table->buckets[b]; f != nullptr; f = f->chain_next) {
            const uint32_t idx = index_of(table, f);
            if (table->state[idx].load(std::memory_order_relaxed) != NV_FLOW_ENTRY_ACTIVE) continue;
            table->pins[idx].fetch_add(1, std::memory_order_acq_rel);
            out[n++] = f;
        }
        stripe_unlock(s);
    }
    return n;
}

nv_flow *nv_flow_live_pin_slot(nv_flow_table *table, uint32_t entry, uint32_t bucket) {
    if (entry >= table->max_entries || bucket >= table->bucket_count) return nullptr;
    nv_flow_stripe *s = &table->stripes[stripe_of_bucket(table, bucket)];
    nv_flow *found = nullptr;
    stripe_lock(s);
    for (nv_flow *f = table->buckets[bucket]; f != nullptr; f = f->chain_next) {
        if (index_of(table, f) != entry) continue;
        if (table->state[entry].load(std::memory_order_relaxed) == NV_FLOW_ENTRY_ACTIVE) {
            table->pins[entry].fetch_add(1, std::memory_order_acq_rel);
            found = f;
        }
        break;
    }
    stripe_unlock(s);
    return found;
}

void nv_flow_live_release(nv_flow_table *table, nv_flow *flow) {
    const uint32_t idx = index_of(table, flow);
    const uint32_t before = table->pins[idx].fetch_sub(1, std::memory_order_acq_rel);
    if (before == 0) {
        NV_LOG_ERR("engine", "Flow live release underflow for slot=%u", idx);
        std::abort();
    }
    if (before == 1) table->reclaim_flag.store(1, std::memory_order_release);
}

void nv_flow_live_reclaim(nv_flow_table *table) { reclaim_pass(table); }

void nv_flow_table_visit_live(nv_flow_table *table, nv_flow_callback_fn fn, void *context) {
    if (table == nullptr || fn == nullptr) return;
    for (uint32_t si = 0; si < table->stripe_count; ++si) {
        nv_flow_stripe *s = &table->stripes[si];
        stripe_lock(s);
        for (uint8_t tier = 0; tier < NV_FLOW_TIER_COUNT; ++tier) {
            for (nv_flow *f = s->tier_head[tier]; f != nullptr; f = f->lru_next) {
                if (table->state[index_of(table, f)].load(std::memory_order_relaxed) == NV_FLOW_ENTRY_ACTIVE)
                    fn(f, context);
            }
        }
        stripe_unlock(s);
    }
}
