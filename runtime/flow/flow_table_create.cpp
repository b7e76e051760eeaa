/* Creation, sizing and destruction of the flow table, its callbacks and plain accessors. */
#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/log_line.h"
#include "flow/flow_table_internal.h"
#include "flow/idle_resume.h"
#include "nv/nv_live.h"

using namespace nvflow;

/* Fields used with atomic operations must sit on their natural alignment. */
static_assert(offsetof(nv_flow, last_seen_ms) % 8 == 0);
static_assert(offsetof(nv_flow, subscriber_binding) % 8 == 0);
static_assert(offsetof(nv_flow, clock_offset) % 8 == 0);
static_assert(offsetof(nv_flow, last_record_ms) % 8 == 0);
static_assert(sizeof(nv_ip_addr) == 20);

namespace {

bool is_power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

uint32_t derived_bucket_count(uint32_t max_entries) {
    uint32_t want = max_entries < kMaxDerivedBuckets ? max_entries : kMaxDerivedBuckets;
    uint32_t buckets = 1;
    while (buckets < want) buckets <<= 1;
    return buckets;
}

void *zalloc(size_t count, size_t size) { return count == 0 ? nullptr : std::calloc(count, size); }

void *zalloc_aligned(size_t count, size_t size) {
    size_t bytes = count * size;
    if (count == 0 || bytes / count != size) return nullptr;
    bytes = (bytes + 63) & ~size_t{63};
    void *p = std::aligned_alloc(64, bytes);
    if (p != nullptr) std::memset(p, 0, bytes);
    return p;
}

/* The large arrays (entries and their buffer areas) come straight from the system, which hands
 * out zeroed pages on first touch: creating a table of 65,536 entries does not write its
 * ~290 MB, and entries never used never cost memory. Large pages where the system offers them:
 * new flows touch scattered entries, and one fault per 2 MB is far cheaper than one per 4 KB. */
void *zeroed_region(size_t count, size_t size, size_t *bytes) {
    *bytes = 0;
    if (count == 0 || count * size / count != size) return nullptr;
    void *p = mmap(nullptr, count * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    madvise(p, count * size, MADV_HUGEPAGE);
    *bytes = count * size;
    return p;
}

void release_region(void *p, size_t bytes) {
    if (p != nullptr) munmap(p, bytes);
}

void free_all(nv_flow_table *t) {
    std::free(t->lookup);
    std::free(t->retired_prev);
    std::free(t->retired_next);
    std::free(t->entry_lock);
    std::free(t->end_time);
    std::free(t->end_reason);
    std::free(t->state);
    std::free(t->pins);
    release_region(t->named_storage, t->named_bytes);
    release_region(t->match_storage, t->match_bytes);
    release_region(t->entries, t->entries_bytes);
    std::free(t->stripes);
    std::free(t->buckets);
    t->~nv_flow_table();
    std::free(t);
}

} /* namespace */

nv_flow_table *nv_flow_table_init(uint32_t max_entries, uint32_t bucket_count, uint16_t buffer_ring_bytes) {
    if (max_entries == 0) max_entries = kDefaultMaxEntries;
    if (bucket_count == 0) bucket_count = derived_bucket_count(max_entries);
    if (!is_power_of_two(bucket_count)) {
        NV_LOG_ERR("engine", "Flow table hash bucket count must be power-of-two (got %u)", bucket_count);
        return nullptr;
    }
    if (buffer_ring_bytes < kMinBufferRingBytes) {
        NV_LOG_ERR("engine", "flow_table.buffer_ring_bytes must be in [256, 65535] (got %u)",
                   static_cast<unsigned>(buffer_ring_bytes));
        return nullptr;
    }

    void *raw = zalloc_aligned(1, sizeof(nv_flow_table));
    if (raw == nullptr) {
        NV_LOG_ERR("engine", "Failed to allocate flow table");
        return nullptr;
    }
    auto *t = new (raw) nv_flow_table{};
    const uint32_t stripe_count = bucket_count < kMaxStripes ? bucket_count : kMaxStripes;

    t->buckets = static_cast<nv_flow **>(zalloc(bucket_count, sizeof(nv_flow *)));
    if (t->buckets == nullptr) {
        NV_LOG_ERR("engine", "Failed to allocate hash buckets");
        free_all(t);
        return nullptr;
    }
    t->stripes = static_cast<nv_flow_stripe *>(zalloc_aligned(stripe_count, sizeof(nv_flow_stripe)));
    if (t->stripes == nullptr) {
        NV_LOG_ERR("engine", "Failed to allocate flow stripes");
        free_all(t);
        return nullptr;
    }
    t->entries = static_cast<nv_flow *>(zeroed_region(max_entries, sizeof(nv_flow), &t->entries_bytes));
    if (t->entries == nullptr) {
        NV_LOG_ERR("engine", "Failed to allocate flow entries");
        free_all(t);
        return nullptr;
    }
    const uint32_t match_stride = NV_FLOW_MATCH_BUFFER_HEADER_BYTES + ((buffer_ring_bytes + 3u) & ~3u);
    t->match_storage = static_cast<uint8_t *>(zeroed_region(max_entries, match_stride, &t->match_bytes));
    if (t->match_storage == nullptr) {
        NV_LOG_ERR("engine", "Failed to allocate flow match buffers");
        free_all(t);
        return nullptr;
    }
    t->named_storage =
        static_cast<uint8_t *>(zeroed_region(max_entries, NV_FLOW_NAMED_FIELD_AREA_BYTES, &t->named_bytes));
    if (t->named_storage == nullptr) {
        NV_LOG_ERR("engine", "Failed to allocate flow named-field storage");
        free_all(t);
        return nullptr;
    }
    t->pins = static_cast<std::atomic<uint32_t> *>(zalloc(max_entries, sizeof(std::atomic<uint32_t>)));
    t->state = static_cast<std::atomic<uint8_t> *>(zalloc(max_entries, sizeof(std::atomic<uint8_t>)));
    t->end_reason = static_cast<uint8_t *>(zalloc(max_entries, sizeof(uint8_t)));
    t->end_time = static_cast<uint64_t *>(zalloc(max_entries, sizeof(uint64_t)));
    t->entry_lock = static_cast<uint32_t *>(zalloc(max_entries, sizeof(uint32_t)));
    t->retired_next = static_cast<uint32_t *>(zalloc(max_entries, sizeof(uint32_t)));
    t->retired_prev = static_cast<uint32_t *>(zalloc(max_entries, sizeof(uint32_t)));
    if (t->pins == nullptr || t->state == nullptr || t->end_reason == nullptr || t->end_time == nullptr ||
        t->entry_lock == nullptr || t->retired_next == nullptr || t->retired_prev == nullptr) {
        NV_LOG_ERR("engine", "Failed to allocate flow lifetime sidecars");
        free_all(t);
        return nullptr;
    }
    t->lookup = static_cast<nv_flow_lookup_slot *>(zalloc_aligned(kLookupSlots, sizeof(nv_flow_lookup_slot)));
    if (t->lookup == nullptr) {
        NV_LOG_ERR("engine", "Failed to allocate flow lookup counters");
        free_all(t);
        return nullptr;
    }

    t->bucket_count = bucket_count;
    t->stripe_count = stripe_count;
    t->max_entries = max_entries;
    t->buffer_ring_bytes = buffer_ring_bytes;
    t->match_stride = match_stride;
    t->named_stride = NV_FLOW_NAMED_FIELD_AREA_BYTES;
    t->named_capacity = NV_FLOW_NAMED_FIELD_CAPACITY;

    /* Entries are zero (no plug-in state, lock free) and join the free list lazily, in entry
     * order, when first needed; an entry's areas are pointed at and their capacities written when
     * it is given to a flow. Nothing reads an entry before that. */
    std::memset(t->retired_next, 0xFF, size_t{max_entries} * sizeof(uint32_t));
    std::memset(t->retired_prev, 0xFF, size_t{max_entries} * sizeof(uint32_t));
    for (uint32_t s = 0; s < stripe_count; ++s) {
        nv_flow_stripe *st = &t->stripes[s];
        st->retired_head = kNone;
        st->retired_tail = kNone;
        for (uint32_t &c : st->expiry_cursor) c = kNone;
    }
    t->free_head = nullptr;
    t->fresh_next = 0;

    if (nv_live_table_init(t) != 0) {
        free_all(t);
        return nullptr;
    }
    t->clock_domain.store(NV_FLOW_CLOCK_LIVE, std::memory_order_relaxed);

    NV_LOG_INFO("engine",
                "Flow table initialized: %u max entries, %u hash buckets, %u stripes, %u-byte match-buffer rings, "
                "%u-byte named-field rings",
                max_entries, bucket_count, stripe_count, static_cast<unsigned>(buffer_ring_bytes),
                NV_FLOW_NAMED_FIELD_CAPACITY);
    return t;
}

void nv_flow_table_cleanup(nv_flow_table *table) {
    if (table == nullptr) return;
    NV_LOG_INFO("engine", "Flow table cleanup: %u active flows", table->active.load(std::memory_order_relaxed));
    nv_live_table_cleanup(table);
    idle_resume_release(table);
    free_all(table);
}

int nv_flow_table_set_flow_end_callback(nv_flow_table *table, nv_flow_callback_fn callback, void *context) {
    if (table == nullptr || callback == nullptr) return -1;
    table->flow_end = callback;
    table->flow_end_ctx = context;
    return 0;
}

int nv_flow_table_set_flow_free_callback(nv_flow_table *table, nv_flow_callback_fn callback, void *context) {
    if (table == nullptr || callback == nullptr) return -1;
    table->flow_free = callback;
    table->flow_free_ctx = context;
    return 0;
}

uint32_t nv_flow_table_capacity(const nv_flow_table *table) { return table == nullptr ? 0 : table->max_entries; }

uint32_t nv_flow_table_bucket_count(const nv_flow_table *table) { return table == nullptr ? 0 : table->bucket_count; }

int nv_flow_table_entry_index(const nv_flow_table *table, const nv_flow *flow, uint32_t *index) {
    uint32_t found = kNone;
    if (table != nullptr && flow != nullptr) {
        auto base = reinterpret_cast<uintptr_t>(table->entries);
        auto p = reinterpret_cast<uintptr_t>(flow);
        if (p >= base && (p - base) % sizeof(nv_flow) == 0 && (p - base) / sizeof(nv_flow) < table->max_entries)
            found = static_cast<uint32_t>((p - base) / sizeof(nv_flow));
    }
    if (index != nullptr) *index = found;
    return found == kNone ? 0 : 1;
}

void nv_flow_table_set_clock_domain(nv_flow_table *table, uint8_t domain) {
    if (table != nullptr) table->clock_domain.store(domain, std::memory_order_relaxed);
}

uint8_t nv_flow_table_clock_domain(const nv_flow_table *table) {
    return table == nullptr ? 0 : table->clock_domain.load(std::memory_order_relaxed);
}

void nv_flow_table_set_flowlog_wait(nv_flow_table *table, uint8_t on) {
    if (table == nullptr) return;
    if (on != 0)
        table->flowlog_wait.fetch_or(kFlowlogWaitInput, std::memory_order_relaxed);
    else
        table->flowlog_wait.fetch_and(static_cast<uint8_t>(~kFlowlogWaitInput), std::memory_order_relaxed);
}

uint8_t nv_flow_table_flowlog_wait(const nv_flow_table *table) {
    return table == nullptr ? 0 : table->flowlog_wait.load(std::memory_order_relaxed) & kFlowlogWaitInput;
}

void nv_flow_table_set_current_time_ms(nv_flow_table *table, uint64_t time_ms) {
    if (table != nullptr) table->current_time_ms.store(time_ms, std::memory_order_relaxed);
}

uint64_t nv_flow_table_current_time_ms(const nv_flow_table *table) {
    return table == nullptr ? 0 : table->current_time_ms.load(std::memory_order_relaxed);
}
