#pragma once

/*
 * The flow table's own layout. Entries, per-entry side data, buckets, stripes and buffer areas
 * are allocated once at creation; everything later moves entries between the free list, the
 * stripes' bucket chains and tier lists, and the stripes' retired lists.
 *
 * Lock order: entry lock, then stripe lock. The free-list lock is never taken under a stripe
 * lock. Callbacks, the live table and the flow log are called with no table lock held.
 */

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "nv/nv_flow.h"

struct nv_live_table;
struct nv_idle_resume_record;

namespace nvflow {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kDefaultMaxEntries = 65536;
constexpr uint32_t kMaxDerivedBuckets = 4194304;
constexpr uint32_t kMaxStripes = 256;
constexpr uint32_t kLookupSlots = 16;
constexpr uint32_t kExpiryVisitsPerCall = 32;
constexpr uint32_t kVictimScanDepth = 64;
constexpr uint32_t kVictimStripeVisits = 64;
constexpr uint32_t kClaimBudget = 64;
constexpr uint32_t kReclaimRounds = 64;
constexpr uint32_t kUpdateBatch = 64;
constexpr uint32_t kFlushRound = 32;
constexpr uint32_t kEndRecordAttempts = 4;
constexpr uint32_t kMinBufferRingBytes = 256;
constexpr uint8_t kFlowlogWaitInput = 0x01; /* set by the owner for offline input */
constexpr uint8_t kFlowlogWaitFlush = 0x02; /* set for the duration of the shutdown flush */

/* Match-buffer area header: mask, fill, capacity, 8 more bytes, 16 descriptors. */
constexpr size_t kMatchCapacityOffset = 6;
/* Field-store header: slot count, write sequence, used bytes, capacity, ... */
constexpr size_t kNamedCapacityOffset = 10;
constexpr size_t kNamedHeaderBytes = 16;

} /* namespace nvflow */

struct alignas(64) nv_flow_stripe {
    uint32_t lock;
    nv_flow *tier_head[NV_FLOW_TIER_COUNT]; /* most recently used end */
    nv_flow *tier_tail[NV_FLOW_TIER_COUNT]; /* least recently used end */
    uint32_t retired_head;
    uint32_t retired_tail;
    uint32_t expiry_cursor[NV_FLOW_TIER_COUNT];
    uint32_t idle_resume_seq;
    uint8_t idle_resume_count;
};

struct alignas(64) nv_flow_lookup_slot {
    std::atomic<uint64_t> hits;
    std::atomic<uint64_t> misses;
};

struct nv_flow_idle_resume_counters {
    std::atomic<uint32_t> pending;
    std::atomic<uint64_t> recorded;
    std::atomic<uint64_t> resumed;
    std::atomic<uint64_t> overwritten;
    std::atomic<uint64_t> expired;
    std::atomic<uint64_t> invalidated;
};

struct nv_flow_table {
    nv_live_table *live;
    std::atomic<uint64_t> current_time_ms;
    std::atomic<uint8_t> clock_domain;
    std::atomic<uint8_t> reclaim_flag;
    /* kFlowlogWait* bits: the table's flow-log records wait for room rather than drop. */
    std::atomic<uint8_t> flowlog_wait;
    uint32_t free_lock;

    nv_flow_stripe *stripes;
    uint32_t stripe_count;
    std::atomic<uint32_t> victim_cursor;
    std::atomic<uint32_t> update_resume_stripe;
    std::atomic<uint64_t> update_resume_boundary; /* 0: no interrupted pass */

    nv_flow **buckets;
    uint32_t bucket_count;

    nv_flow *entries;
    size_t entries_bytes;
    uint8_t *match_storage;
    size_t match_bytes;
    uint32_t match_stride;
    uint32_t buffer_ring_bytes;
    uint8_t *named_storage;
    size_t named_bytes;
    uint32_t named_stride;
    uint32_t named_capacity;

    uint32_t max_entries;
    std::atomic<uint32_t> active;
    nv_flow *free_head;
    uint32_t fresh_next; /* entries from here on were never used: the rest of the free list */

    /* Per-entry side data, indexed by entry number. */
    std::atomic<uint32_t> *pins;
    std::atomic<uint8_t> *state;
    uint8_t *end_reason;
    uint64_t *end_time;
    uint32_t *entry_lock;
    uint32_t *retired_next;
    uint32_t *retired_prev;

    std::atomic<uint32_t> retired_pending;
    std::atomic<uint32_t> retired_high_water;
    std::atomic<uint64_t> alloc_failures;
    nv_flow_lookup_slot *lookup;
    std::atomic<uint64_t> inserts;
    std::atomic<uint64_t> evictions;
    std::atomic<uint64_t> expirations;

    /* Idle resume: eight records per stripe, null while the feature is off. */
    nv_idle_resume_record *idle_records;
    uint64_t idle_window_ms;
    nv_flow_idle_resume_counters idle;

    nv_flow_callback_fn flow_end;
    void *flow_end_ctx;
    nv_flow_callback_fn flow_free;
    void *flow_free_ctx;
};

namespace nvflow {

inline uint32_t index_of(const nv_flow_table *t, const nv_flow *f) { return static_cast<uint32_t>(f - t->entries); }
inline uint32_t bucket_of(const nv_flow_table *t, uint32_t flow_id) { return flow_id & (t->bucket_count - 1); }
inline uint32_t stripe_of_bucket(const nv_flow_table *t, uint32_t bucket) { return bucket & (t->stripe_count - 1); }
inline uint32_t stripe_of(const nv_flow_table *t, const nv_flow *f) {
    return stripe_of_bucket(t, bucket_of(t, f->flow_id));
}
inline uint8_t tier_index(uint8_t tier) { return tier > 2 ? 0 : tier; }

/* Fields a worker writes under the entry lock while other threads read them under a stripe lock. */
inline uint64_t load_last_seen(const nv_flow *f) {
    return std::atomic_ref<const uint64_t>(f->last_seen_ms).load(std::memory_order_relaxed);
}
inline void store_last_seen(nv_flow *f, uint64_t ms) {
    std::atomic_ref<uint64_t>(f->last_seen_ms).store(ms, std::memory_order_relaxed);
}
inline uint8_t load_new_logged(const nv_flow *f) {
    return std::atomic_ref<const uint8_t>(f->new_logged).load(std::memory_order_acquire);
}
inline uint64_t load_last_record_ms(const nv_flow *f) {
    return std::atomic_ref<const uint64_t>(f->last_record_ms).load(std::memory_order_relaxed);
}

inline bool flowlog_waits(const nv_flow_table *t) { return t->flowlog_wait.load(std::memory_order_relaxed) != 0; }

void stripe_lock(nv_flow_stripe *s);
void stripe_unlock(nv_flow_stripe *s);

/* Tier lists, under the stripe lock. */
void tier_push_front(nv_flow_table *t, nv_flow_stripe *s, nv_flow *f, uint8_t tier);
void tier_unlink(nv_flow_table *t, nv_flow_stripe *s, nv_flow *f);
void tier_touch(nv_flow_table *t, nv_flow_stripe *s, nv_flow *f);

/* Retires an active entry under its stripe lock; true when the caller must finalize it once
 * the lock is released (no pin was held). */
bool retire_locked(nv_flow_table *t, nv_flow_stripe *s, nv_flow *f, uint8_t reason, uint64_t end_ms);
/* Retires the least recently used active flow of the stripe (reason evicted); the victim, and
 * whether it is to be finalized now, or null. Takes and drops the stripe lock. */
nv_flow *evict_lru(nv_flow_table *t, uint32_t stripe, bool *finalize_now);
/* Claims and finalizes up to 64 retired entries when the reclaim flag was set. */
void reclaim_pass(nv_flow_table *t);
/* Puts an entry back at the free-list head; takes the free-list lock. */
void free_list_push(nv_flow_table *t, nv_flow *f);

} /* namespace nvflow */
