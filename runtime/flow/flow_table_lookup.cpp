/* Finding or creating the flow of a packet, and getting an entry for a new flow: the free list
 * first, then retired entries whose pins are gone, then eviction of least recently used flows. */
#include <cstdlib>
#include <cstring>

#include "base/log_line.h"
#include "flow/flow_table_internal.h"
#include "flow/idle_resume.h"
#include "nv/nv_live.h"
#include "nv/nv_rt.h"

using namespace nvflow;

namespace {

struct Key {
    const nv_ip_addr *src;
    const nv_ip_addr *dst;
    uint16_t src_port;
    uint16_t dst_port;
    uint8_t proto;
    uint32_t id;
};

bool addr_eq(const nv_ip_addr &a, const nv_ip_addr &b, size_t len) { return std::memcmp(a.addr, b.addr, len) == 0; }

nv_flow *find_locked(const nv_flow_table *t, uint32_t bucket, const Key &k, uint32_t *reversed) {
    const size_t len = k.src->version == 4 ? 4 : 16;
    for (nv_flow *f = t->buckets[bucket]; f != nullptr; f = f->chain_next) {
        if (f->flow_id != k.id || f->proto != k.proto || f->src_ip.version != k.src->version) continue;
        if (addr_eq(f->src_ip, *k.src, len) && addr_eq(f->dst_ip, *k.dst, len) && f->src_port == k.src_port &&
            f->dst_port == k.dst_port) {
            *reversed = 0;
            return f;
        }
        if (addr_eq(f->src_ip, *k.dst, len) && addr_eq(f->dst_ip, *k.src, len) && f->src_port == k.dst_port &&
            f->dst_port == k.src_port) {
            *reversed = 1;
            return f;
        }
    }
    return nullptr;
}

nv_flow *pop_free(nv_flow_table *t) {
    nv_rt_spinlock_lock(&t->free_lock);
    nv_flow *f = t->free_head;
    if (f != nullptr) {
        t->free_head = f->chain_next;
    } else if (t->fresh_next < t->max_entries) {
        f = &t->entries[t->fresh_next++];
    } else {
        nv_rt_spinlock_unlock(&t->free_lock);
        return nullptr;
    }
    for (uint32_t slot = 0; slot < NV_FLOW_PLUGIN_STATE_SLOTS; ++slot) {
        if (f->plugin_state[slot] != nullptr) {
            /* A plug-in kept per-flow state past its flow-free callback: reusing the entry would
             * hand that state to an unrelated flow. */
            NV_LOG_ERR("engine", "Flow slot recycle found nonnull plugin state (slot=%u)", slot);
            std::abort();
        }
    }
    const uint32_t idx = index_of(t, f);
    f->tier = 0;
    f->requested_tier = 0;
    f->chain_next = nullptr;
    f->lru_prev = nullptr;
    f->lru_next = nullptr;
    t->state[idx].store(NV_FLOW_ENTRY_ACTIVE, std::memory_order_relaxed);
    t->end_reason[idx] = 0;
    t->end_time[idx] = 0;
    t->pins[idx].store(0, std::memory_order_relaxed);
    nv_rt_spinlock_unlock(&t->free_lock);
    return f;
}

nv_flow *evict_and_pop(nv_flow_table *t, uint32_t stripe, bool *retired) {
    bool finalize_now = false;
    nv_flow *victim = evict_lru(t, stripe, &finalize_now);
    *retired = victim != nullptr;
    if (victim == nullptr) return nullptr;
    t->evictions.fetch_add(1, std::memory_order_relaxed);
    if (finalize_now) nv_flow_finalize_retired(t, victim);
    return pop_free(t);
}

nv_flow *acquire_entry(nv_flow_table *t, uint32_t own_stripe, nv_flow_lookup_slot *slot) {
    if (nv_flow *f = pop_free(t)) return f;
    while (nv_flow *claimed = nv_flow_claim_retired(t, kClaimBudget)) {
        nv_flow_finalize_retired(t, claimed);
        if (nv_flow *f = pop_free(t)) return f;
    }
    bool retired = false;
    if (nv_flow *f = evict_and_pop(t, own_stripe, &retired)) return f;

    const uint32_t count = t->stripe_count;
    const uint32_t start = t->victim_cursor.load(std::memory_order_relaxed) % count;
    const uint32_t visits = count < kVictimStripeVisits ? count : kVictimStripeVisits;
    for (uint32_t off = 0; off < visits; ++off) {
        const uint32_t si = (start + off) % count;
        if (si == own_stripe) continue;
        bool finalize_now = false;
        nv_flow *victim = evict_lru(t, si, &finalize_now);
        if (victim == nullptr) continue;
        t->victim_cursor.store((si + 1) % count, std::memory_order_relaxed);
        t->evictions.fetch_add(1, std::memory_order_relaxed);
        if (finalize_now) nv_flow_finalize_retired(t, victim);
        if (nv_flow *f = pop_free(t)) return f;
        break;
    }
    t->victim_cursor.store((start + 1) % count, std::memory_order_relaxed);
    t->alloc_failures.fetch_add(1, std::memory_order_relaxed);
    slot->misses.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
}

void prepare_entry(nv_flow_table *t, nv_flow *f, const Key &k, uint64_t time_ns) {
    void *plugin_state[NV_FLOW_PLUGIN_STATE_SLOTS];
    std::memcpy(plugin_state, f->plugin_state, sizeof plugin_state);
    std::memset(static_cast<void *>(f), 0, sizeof *f);
    std::memcpy(f->plugin_state, plugin_state, sizeof plugin_state);

    const uint32_t idx = index_of(t, f);
    uint8_t *match = t->match_storage + size_t{idx} * t->match_stride;
    uint8_t *named = t->named_storage + size_t{idx} * t->named_stride;
    /* Only the areas' headers are read before written: buffers are found through the presence
     * mask and fields through the slot count, and the data behind them is appended. */
    std::memset(match, 0, NV_FLOW_MATCH_BUFFER_HEADER_BYTES);
    std::memset(named, 0, kNamedHeaderBytes);
    const uint16_t match_cap = static_cast<uint16_t>(t->buffer_ring_bytes);
    const uint16_t named_cap = static_cast<uint16_t>(t->named_capacity);
    std::memcpy(match + kMatchCapacityOffset, &match_cap, 2);
    std::memcpy(named + kNamedCapacityOffset, &named_cap, 2);
    f->match_buffers = match;
    f->named_fields = named;

    f->src_ip = *k.src;
    f->dst_ip = *k.dst;
    f->src_port = k.src_port;
    f->dst_port = k.dst_port;
    f->proto = k.proto;
    f->flow_id = k.id;
    f->state_flags = NV_FLOW_STATE_FRESH;
    f->classifier_owner = NV_FLOW_CLASSIFIER_OWNER_NONE;
    f->subscriber_slot = NV_FLOW_SUBSCRIBER_SLOT_UNENRICHED;
    const uint64_t ms = time_ns / 1000000u;
    f->first_seen_ms = ms;
    f->last_seen_ms = ms;
    f->first_seen_c2s = ms;
    f->last_seen_c2s = ms;
    f->created_us = time_ns / 1000u;
    f->server_network_delay_us = -1;
    f->client_network_delay_us = -1;
    f->server_data_delay_us = -1;
}

nv_flow_lookup_result pin_found(nv_flow_table *t, nv_flow_stripe *s, nv_flow *f, uint32_t reversed,
                                nv_flow_lookup_slot *slot) {
    slot->hits.fetch_add(1, std::memory_order_relaxed);
    tier_touch(t, s, f);
    t->pins[index_of(t, f)].fetch_add(1, std::memory_order_acq_rel);
    stripe_unlock(s);
    return nv_flow_lookup_result{f, reversed, 0};
}

} /* namespace */

nv_flow_lookup_result nv_flow_lookup_ipaddr(nv_flow_table *table, const nv_ip_addr *src, const nv_ip_addr *dst,
                                            uint16_t src_port, uint16_t dst_port, uint8_t proto,
                                            uint32_t /*packet_len*/, uint64_t time_ns) {
    const int32_t lcore = nv_current_lcore_id();
    nv_flow_lookup_slot *slot = &table->lookup[lcore >= 0 && lcore < static_cast<int32_t>(kLookupSlots) ? lcore : 0];
    const Key key{src, dst, src_port, dst_port, proto, nv_flow_compute_id_ipaddr(src, dst, src_port, dst_port, proto)};
    const uint32_t bucket = bucket_of(table, key.id);
    const uint32_t si = stripe_of_bucket(table, bucket);
    nv_flow_stripe *s = &table->stripes[si];
    uint32_t reversed = 0;

    stripe_lock(s);
    if (nv_flow *f = find_locked(table, bucket, key, &reversed)) return pin_found(table, s, f, reversed, slot);
    const uint32_t seq_before = s->idle_resume_seq;
    stripe_unlock(s);

    nv_flow *e = acquire_entry(table, si, slot);
    if (e == nullptr) return nv_flow_lookup_result{nullptr, 0, 0};
    prepare_entry(table, e, key, time_ns);

    stripe_lock(s);
    if (nv_flow *f = find_locked(table, bucket, key, &reversed)) {
        /* Another worker created the flow while we were away: ours goes back unused. */
        nv_flow_lookup_result found = pin_found(table, s, f, reversed, slot);
        free_list_push(table, e);
        return found;
    }
    if (proto == 6 && s->idle_resume_seq != seq_before) idle_resume_on_create(table, s, e, seq_before);
    e->chain_next = table->buckets[bucket];
    table->buckets[bucket] = e;
    tier_push_front(table, s, e, NV_FLOW_TIER_IDLE);
    table->pins[index_of(table, e)].store(1, std::memory_order_release);
    slot->misses.fetch_add(1, std::memory_order_relaxed);
    const uint64_t seq = table->inserts.fetch_add(1, std::memory_order_relaxed) + 1;
    nv_live_created(table, e, seq);
    table->active.fetch_add(1, std::memory_order_relaxed);
    stripe_unlock(s);
    return nv_flow_lookup_result{e, 0, 1};
}

nv_flow_lookup_result nv_flow_lookup(nv_flow_table *table, uint32_t src_ip, uint32_t dst_ip, uint16_t src_port,
                                     uint16_t dst_port, uint8_t proto, uint32_t packet_len, uint64_t time_ns) {
    nv_ip_addr src{}, dst{};
    std::memcpy(src.addr, &src_ip, 4);
    std::memcpy(dst.addr, &dst_ip, 4);
    src.version = 4;
    dst.version = 4;
    return nv_flow_lookup_ipaddr(table, &src, &dst, src_port, dst_port, proto, packet_len, time_ns);
}
