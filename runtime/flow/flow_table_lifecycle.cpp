/*
 * Entry lifecycle: active -> retired -> claimed -> finalizing -> free. Pins keep an entry from
 * being finalized, never from being retired, so whoever drops the last pin of a retired entry
 * (or a later claim) finalizes it.
 */
#include <cstdlib>

#include "base/cpu_relax.h"
#include "base/log_line.h"
#include "flow/flow_table_internal.h"
#include "flow/idle_resume.h"
#include "nv/nv_flowlog.h"
#include "nv/nv_live.h"
#include "nv/nv_rt.h"

using namespace nvflow;

namespace nvflow {

void stripe_lock(nv_flow_stripe *s) { nv_rt_spinlock_lock(&s->lock); }
void stripe_unlock(nv_flow_stripe *s) { nv_rt_spinlock_unlock(&s->lock); }

namespace {
void link_front(nv_flow_stripe *s, nv_flow *f, uint8_t ti) {
    f->lru_prev = nullptr;
    f->lru_next = s->tier_head[ti];
    if (s->tier_head[ti] != nullptr)
        s->tier_head[ti]->lru_prev = f;
    else
        s->tier_tail[ti] = f;
    s->tier_head[ti] = f;
}
} /* namespace */

void tier_push_front(nv_flow_table *, nv_flow_stripe *s, nv_flow *f, uint8_t tier) {
    const uint8_t ti = tier_index(tier);
    f->tier = ti;
    link_front(s, f, ti);
}

void tier_unlink(nv_flow_table *t, nv_flow_stripe *s, nv_flow *f) {
    const uint8_t ti = tier_index(f->tier);
    if (s->expiry_cursor[ti] == index_of(t, f)) s->expiry_cursor[ti] = kNone;
    if (f->lru_prev != nullptr)
        f->lru_prev->lru_next = f->lru_next;
    else
        s->tier_head[ti] = f->lru_next;
    if (f->lru_next != nullptr)
        f->lru_next->lru_prev = f->lru_prev;
    else
        s->tier_tail[ti] = f->lru_prev;
    f->lru_prev = nullptr;
    f->lru_next = nullptr;
}

void tier_touch(nv_flow_table *t, nv_flow_stripe *s, nv_flow *f) {
    const uint8_t ti = tier_index(f->tier);
    if (s->expiry_cursor[ti] == index_of(t, f)) s->expiry_cursor[ti] = kNone;
    if (s->tier_head[ti] == f) return;
    /* Relink only: the packet path reads `tier` without the stripe lock, and a hit must not
     * write it while another holder of the flow looks. */
    tier_unlink(t, s, f);
    link_front(s, f, ti);
}

namespace {

void chain_unlink(nv_flow_table *t, nv_flow *f) {
    nv_flow **link = &t->buckets[bucket_of(t, f->flow_id)];
    while (*link != nullptr && *link != f) link = &(*link)->chain_next;
    if (*link == f) *link = f->chain_next;
}

void retired_append(nv_flow_table *t, nv_flow_stripe *s, uint32_t idx) {
    if (t->retired_prev[idx] != kNone || t->retired_next[idx] != kNone || s->retired_head == idx) return;
    t->retired_prev[idx] = s->retired_tail;
    t->retired_next[idx] = kNone;
    if (s->retired_tail != kNone)
        t->retired_next[s->retired_tail] = idx;
    else
        s->retired_head = idx;
    s->retired_tail = idx;
    uint32_t pending = t->retired_pending.fetch_add(1, std::memory_order_relaxed) + 1;
    uint32_t high = t->retired_high_water.load(std::memory_order_relaxed);
    while (pending > high && !t->retired_high_water.compare_exchange_weak(high, pending, std::memory_order_relaxed)) {
    }
}

void retired_unlink(nv_flow_table *t, nv_flow_stripe *s, uint32_t idx) {
    const uint32_t prev = t->retired_prev[idx], next = t->retired_next[idx];
    if (prev != kNone)
        t->retired_next[prev] = next;
    else if (s->retired_head == idx)
        s->retired_head = next;
    if (next != kNone)
        t->retired_prev[next] = prev;
    else if (s->retired_tail == idx)
        s->retired_tail = prev;
    t->retired_prev[idx] = kNone;
    t->retired_next[idx] = kNone;
}

template <typename T>
void decrement_floor_zero(std::atomic<T> &v) {
    T cur = v.load(std::memory_order_relaxed);
    while (cur > 0 && !v.compare_exchange_weak(cur, cur - 1, std::memory_order_relaxed)) {
    }
}

bool claimable(const nv_flow_table *t, uint32_t idx) {
    return t->pins[idx].load(std::memory_order_acquire) == 0 &&
           t->state[idx].load(std::memory_order_relaxed) == NV_FLOW_ENTRY_RETIRED;
}

} /* namespace */

bool retire_locked(nv_flow_table *t, nv_flow_stripe *s, nv_flow *f, uint8_t reason, uint64_t end_ms) {
    const uint32_t idx = index_of(t, f);
    chain_unlink(t, f);
    tier_unlink(t, s, f);
    f->chain_next = nullptr;
    t->state[idx].store(NV_FLOW_ENTRY_RETIRED, std::memory_order_relaxed);
    t->end_reason[idx] = reason;
    t->end_time[idx] = end_ms;
    retired_append(t, s, idx);
    bool finalize_now = false;
    if (t->pins[idx].load(std::memory_order_acquire) == 0 &&
        t->state[idx].load(std::memory_order_relaxed) == NV_FLOW_ENTRY_RETIRED) {
        t->state[idx].store(NV_FLOW_ENTRY_CLAIMED, std::memory_order_relaxed);
        finalize_now = true;
    }
    if (f->proto == 6) idle_resume_on_retire(t, s, f, reason, finalize_now);
    return finalize_now;
}

nv_flow *evict_lru(nv_flow_table *t, uint32_t stripe, bool *finalize_now) {
    nv_flow_stripe *s = &t->stripes[stripe];
    *finalize_now = false;
    stripe_lock(s);
    nv_flow *victim = nullptr;
    uint64_t victim_seen = 0;
    for (uint8_t tier = 0; tier < NV_FLOW_TIER_COUNT; ++tier) {
        uint32_t looked = 0;
        for (nv_flow *f = s->tier_tail[tier]; f != nullptr && looked < kVictimScanDepth; f = f->lru_prev, ++looked) {
            if (t->state[index_of(t, f)].load(std::memory_order_relaxed) != NV_FLOW_ENTRY_ACTIVE) continue;
            const uint64_t seen = load_last_seen(f);
            if (victim == nullptr || seen < victim_seen) {
                victim = f;
                victim_seen = seen;
            }
            break;
        }
    }
    if (victim != nullptr) *finalize_now = retire_locked(t, s, victim, NV_FLOW_END_EVICTED, victim_seen);
    stripe_unlock(s);
    return victim;
}

void free_list_push(nv_flow_table *t, nv_flow *f) {
    const uint32_t idx = index_of(t, f);
    nv_rt_spinlock_lock(&t->free_lock);
    f->tier = 0;
    f->requested_tier = 0;
    f->lru_prev = nullptr;
    f->lru_next = nullptr;
    f->chain_next = t->free_head;
    t->free_head = f;
    t->state[idx].store(NV_FLOW_ENTRY_FREE, std::memory_order_relaxed);
    t->end_reason[idx] = 0;
    t->end_time[idx] = 0;
    t->pins[idx].store(0, std::memory_order_relaxed);
    nv_rt_spinlock_unlock(&t->free_lock);
}

void reclaim_pass(nv_flow_table *t) {
    if (t->reclaim_flag.exchange(0, std::memory_order_acq_rel) == 0) return;
    for (uint32_t i = 0; i < kReclaimRounds; ++i) {
        nv_flow *f = nv_flow_claim_retired(t, kClaimBudget);
        if (f == nullptr) break;
        nv_flow_finalize_retired(t, f);
    }
    if (t->retired_pending.load(std::memory_order_relaxed) > 0) t->reclaim_flag.store(1, std::memory_order_release);
}

} /* namespace nvflow */

nv_flow *nv_flow_claim_retired(nv_flow_table *table, uint32_t budget) {
    if (table == nullptr) return nullptr;
    const uint32_t count = table->stripe_count;
    const uint32_t start = table->victim_cursor.load(std::memory_order_relaxed) % count;
    uint32_t passed = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t si = (start + k) % count;
        nv_flow_stripe *s = &table->stripes[si];
        stripe_lock(s);
        for (uint32_t idx = s->retired_head; idx != kNone; idx = table->retired_next[idx]) {
            if (claimable(table, idx) && claimable(table, idx)) {
                table->state[idx].store(NV_FLOW_ENTRY_CLAIMED, std::memory_order_relaxed);
                stripe_unlock(s);
                table->victim_cursor.store((si + 1) % count, std::memory_order_relaxed);
                return &table->entries[idx];
            }
            if (++passed >= budget) break;
        }
        stripe_unlock(s);
        if (passed >= budget) break;
    }
    table->victim_cursor.store((start + 1) % count, std::memory_order_relaxed);
    return nullptr;
}

void nv_flow_finalize_retired(nv_flow_table *table, nv_flow *flow) {
    if (table == nullptr || flow == nullptr) return;
    const uint32_t idx = index_of(table, flow);
    nv_flow_stripe *s = &table->stripes[stripe_of(table, flow)];
    stripe_lock(s);
    if (table->pins[idx].load(std::memory_order_acquire) != 0 ||
        table->state[idx].load(std::memory_order_relaxed) != NV_FLOW_ENTRY_CLAIMED) {
        stripe_unlock(s);
        return;
    }
    retired_unlink(table, s, idx);
    decrement_floor_zero(table->retired_pending);
    table->state[idx].store(NV_FLOW_ENTRY_FINALIZING, std::memory_order_relaxed);
    const uint8_t reason = table->end_reason[idx];
    uint64_t end_ms = table->end_time[idx];
    stripe_unlock(s);

    if (end_ms == 0) end_ms = load_last_seen(flow);
    if (table->flow_end != nullptr) table->flow_end(flow, table->flow_end_ctx);
    nv_live_ended(table, flow, reason, end_ms);
    /* A flow whose NEW was offered but refused (new_logged 2) still gets its END: the totals
     * are what a flow history cannot do without. */
    if (load_new_logged(flow) != 0) {
        nv_flowlog *logger = nv_flowlog_get_instance();
        if (logger != nullptr) {
            const uint32_t worker = static_cast<uint32_t>(nv_current_lcore_id());
            if (flowlog_waits(table)) {
                nv_flowlog_wait_for_room(logger);
                nv_flowlog_end_at(logger, flow, reason, end_ms, worker);
            } else {
                /* Up to four tries with a yield hint between them; only the last one may be
                 * refused, so a lost record is counted once. */
                for (uint32_t attempt = 1; attempt < kEndRecordAttempts && !nv_flowlog_has_room(logger); ++attempt)
                    nv_cpu_relax();
                nv_flowlog_end_at(logger, flow, reason, end_ms, worker);
            }
        }
    }
    if (table->flow_free != nullptr) table->flow_free(flow, table->flow_free_ctx);

    decrement_floor_zero(table->active);
    free_list_push(table, flow);
}

uint32_t nv_flow_table_finalize_pending(nv_flow_table *table) {
    if (table == nullptr) return 0;
    uint32_t n = 0;
    while (nv_flow *f = nv_flow_claim_retired(table, UINT32_MAX)) {
        nv_flow_finalize_retired(table, f);
        ++n;
    }
    return n;
}

void nv_flow_release(nv_flow_table *table, nv_flow *flow) {
    if (table == nullptr || flow == nullptr) return;
    const uint32_t idx = index_of(table, flow);
    std::atomic<uint32_t> &pins = table->pins[idx];
    uint32_t cur = pins.load(std::memory_order_relaxed);
    if (cur >= 2 && pins.compare_exchange_strong(cur, cur - 1, std::memory_order_acq_rel)) return;

    nv_flow_stripe *s = &table->stripes[stripe_of(table, flow)];
    stripe_lock(s);
    /* Live pins drop without the stripe lock, so lower the count by compare-and-swap here too. */
    cur = pins.load(std::memory_order_relaxed);
    do {
        if (cur == 0) {
            stripe_unlock(s);
            NV_LOG_WARNING("engine", "Flow release underflow for slot=%u", idx);
            return;
        }
    } while (!pins.compare_exchange_weak(cur, cur - 1, std::memory_order_acq_rel, std::memory_order_relaxed));
    if (cur == 1 && table->state[idx].load(std::memory_order_relaxed) == NV_FLOW_ENTRY_RETIRED &&
        claimable(table, idx)) {
        table->state[idx].store(NV_FLOW_ENTRY_CLAIMED, std::memory_order_relaxed);
        stripe_unlock(s);
        nv_flow_finalize_retired(table, flow);
        return;
    }
    stripe_unlock(s);
}

void nv_flow_entry_lock(nv_flow_table *table, nv_flow *flow) {
    if (table == nullptr || flow == nullptr) return;
    nv_rt_spinlock_lock(&table->entry_lock[index_of(table, flow)]);
}

void nv_flow_entry_unlock(nv_flow_table *table, nv_flow *flow) {
    if (table == nullptr || flow == nullptr) return;
    nv_rt_spinlock_unlock(&table->entry_lock[index_of(table, flow)]);
}

int nv_flow_entry_trylock(nv_flow_table *table, nv_flow *flow) {
    if (table == nullptr || flow == nullptr) return 0;
    uint32_t expected = 0;
    return __atomic_compare_exchange_n(&table->entry_lock[index_of(table, flow)], &expected, 1u, false,
                                       __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)
               ? 1
               : 0;
}
