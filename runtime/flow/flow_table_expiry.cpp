/* Expiry tiers: placing a flow on the tier list it asks for, and the periodic pass that retires
 * flows quiet for longer than their tier's timeout. */
#include "flow/flow_table_internal.h"
#include "flow/idle_resume.h"

using namespace nvflow;

void nv_flow_apply_expire_tier(nv_flow_table *table, nv_flow *flow) {
    if (table == nullptr || flow == nullptr) return;
    const uint8_t wanted = (flow->state_flags & (NV_FLOW_STATE_FIN | NV_FLOW_STATE_RST))
                               ? static_cast<uint8_t>(NV_FLOW_TIER_CLOSED)
                               : tier_index(flow->requested_tier);
    if (wanted == flow->tier) return;
    nv_flow_stripe *s = &table->stripes[stripe_of(table, flow)];
    stripe_lock(s);
    if (table->state[index_of(table, flow)].load(std::memory_order_relaxed) == NV_FLOW_ENTRY_ACTIVE) {
        flow->requested_tier = wanted;
        tier_unlink(table, s, flow);
        tier_push_front(table, s, flow, wanted);
    }
    stripe_unlock(s);
}

uint32_t nv_flow_expire_tier(nv_flow_table *table, uint64_t time_ns, uint8_t tier, uint64_t timeout_ns) {
    if (table == nullptr) return 0;
    reclaim_pass(table);

    const uint64_t now = time_ns / 1000000u;
    const uint64_t timeout_ms = timeout_ns / 1000000u;
    const uint8_t ti = tier_index(tier);
    uint32_t total = 0;
    nv_flow *finalize[kExpiryVisitsPerCall];

    for (uint32_t si = 0; si < table->stripe_count; ++si) {
        nv_flow_stripe *s = &table->stripes[si];
        uint32_t kept = 0, expired = 0, visited = 0;
        stripe_lock(s);
        if (ti == NV_FLOW_TIER_IDLE) idle_resume_expire_window(table, s, now);
        const uint32_t cursor = s->expiry_cursor[ti];
        nv_flow *f = cursor == kNone ? s->tier_tail[ti] : &table->entries[cursor];
        s->expiry_cursor[ti] = kNone;
        while (f != nullptr) {
            if (visited == kExpiryVisitsPerCall) {
                s->expiry_cursor[ti] = index_of(table, f);
                break;
            }
            ++visited;
            nv_flow *toward_mru = f->lru_prev;
            const uint64_t seen = load_last_seen(f);
            if (seen < now) {
                if (now - seen <= timeout_ms) break;
                if (retire_locked(table, s, f, NV_FLOW_END_TIMEOUT, now)) finalize[kept++] = f;
                ++expired;
            }
            f = toward_mru;
        }
        stripe_unlock(s);
        for (uint32_t i = 0; i < kept; ++i) nv_flow_finalize_retired(table, finalize[i]);
        if (expired != 0) table->expirations.fetch_add(expired, std::memory_order_relaxed);
        total += expired;
    }
    return total;
}

uint32_t nv_flow_expire(nv_flow_table *table, uint64_t time_ns, uint64_t timeout_ns) {
    return nv_flow_expire_tier(table, time_ns, NV_FLOW_TIER_IDLE, timeout_ns);
}
