#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "nv/nv_ring.h"

namespace {

constexpr size_t kLine = 64;

uint64_t load_acquire(const uint64_t *v) { return __atomic_load_n(v, __ATOMIC_ACQUIRE); }
uint64_t load_relaxed(const uint64_t *v) { return __atomic_load_n(v, __ATOMIC_RELAXED); }
void store_release(uint64_t *v, uint64_t x) { __atomic_store_n(v, x, __ATOMIC_RELEASE); }
/*
 * Each counter has exactly one writer (the producer or the consumer), so a
 * relaxed load and store is an atomic addition for every reader and avoids a
 * locked read-modify-write on the per-record path.
 */
void add(uint64_t *v, uint64_t x) { __atomic_store_n(v, __atomic_load_n(v, __ATOMIC_RELAXED) + x, __ATOMIC_RELAXED); }

uint8_t *slot_at(const nv_ring *ring, uint64_t index) {
    return ring->slot_memory + static_cast<size_t>(index) * ring->slot_size;
}

uint32_t slot_length(const uint8_t *slot) {
    uint32_t length;
    std::memcpy(&length, slot, sizeof length);
    return length;
}

uint32_t payload_capacity(const nv_ring *ring) { return ring->slot_size - NV_RING_SLOT_HEADER; }

bool is_ready(const nv_ring *ring) { return __atomic_load_n(&ring->ready, __ATOMIC_RELAXED) != 0; }

} /* namespace */

int nv_ring_init(nv_ring *ring, uint32_t slots, uint32_t slot_size) {
    if (ring == nullptr) return -1;
    if (slots == 0 || (slots & (slots - 1)) != 0) {
        std::fprintf(stderr, "nv_ring_init: size must be power of 2 (got %u)\n", slots);
        return -1;
    }
    if (slot_size <= NV_RING_SLOT_HEADER) {
        std::fprintf(stderr, "nv_ring_init: slot_size too small (got %u, min %zu)\n", slot_size,
                     static_cast<size_t>(NV_RING_SLOT_HEADER + 1));
        return -1;
    }
    if (slot_size % 8 != 0) {
        std::fprintf(stderr, "nv_ring_init: slot_size must be 8-byte aligned (got %u)\n", slot_size);
        return -1;
    }
    std::memset(ring, 0, sizeof *ring); /* indexes, cached copies and counters start at 0 */
    size_t bytes = static_cast<size_t>(slots) * slot_size;
    size_t rounded = (bytes + kLine - 1) / kLine * kLine;
    auto *memory = static_cast<uint8_t *>(std::aligned_alloc(kLine, rounded));
    if (memory == nullptr) {
        std::fprintf(stderr, "nv_ring_init: failed to allocate %zu bytes\n", bytes);
        return -1;
    }
    std::memset(memory, 0, rounded);
    ring->slot_memory = memory;
    ring->slots = slots;
    ring->mask = slots - 1;
    ring->slot_size = slot_size;
    ring->ready = 1;
    return 0;
}

void nv_ring_cleanup(nv_ring *ring) {
    if (ring == nullptr) return;
    __atomic_store_n(&ring->ready, static_cast<uint8_t>(0), __ATOMIC_RELAXED);
    std::free(ring->slot_memory);
    ring->slot_memory = nullptr;
}

void *nv_ring_get_write_slot(nv_ring *ring) {
    if (ring == nullptr || !is_ready(ring)) return nullptr;
    uint64_t head = load_relaxed(&ring->head);
    uint64_t next = (head + 1) & ring->mask;
    if (next == ring->cached_tail) {
        ring->cached_tail = load_acquire(&ring->tail);
        if (next == ring->cached_tail) {
            add(&ring->dropped, 1);
            return nullptr;
        }
    }
    return slot_at(ring, head) + NV_RING_SLOT_HEADER;
}

int nv_ring_has_room(nv_ring *ring) {
    if (ring == nullptr || !is_ready(ring)) return 0;
    const uint64_t next = (load_relaxed(&ring->head) + 1) & ring->mask;
    if (next != ring->cached_tail) return 1;
    ring->cached_tail = load_acquire(&ring->tail);
    return next != ring->cached_tail ? 1 : 0;
}

void nv_ring_produce(nv_ring *ring, uint32_t length) {
    if (ring == nullptr || !is_ready(ring)) return;
    uint64_t head = load_relaxed(&ring->head);
    std::memcpy(slot_at(ring, head), &length, sizeof length);
    store_release(&ring->head, (head + 1) & ring->mask);
    add(&ring->produced, 1);
    add(&ring->produced_bytes, length);
}

int nv_ring_enqueue(nv_ring *ring, const void *data, uint32_t length) {
    if (ring == nullptr) return 0;
    if (length > payload_capacity(ring)) {
        add(&ring->dropped, 1);
        return 0;
    }
    void *payload = nv_ring_get_write_slot(ring);
    if (payload == nullptr) return 0;
    if (length != 0) std::memcpy(payload, data, length);
    nv_ring_produce(ring, length);
    return 1;
}

void *nv_ring_get_read_slot(nv_ring *ring, uint32_t *length) {
    if (ring == nullptr || !is_ready(ring)) return nullptr;
    uint64_t tail = load_relaxed(&ring->tail);
    if (tail == ring->cached_head) {
        ring->cached_head = load_acquire(&ring->head);
        if (tail == ring->cached_head) return nullptr;
    }
    uint8_t *slot = slot_at(ring, tail);
    if (length != nullptr) *length = slot_length(slot);
    return slot + NV_RING_SLOT_HEADER;
}

void nv_ring_consume(nv_ring *ring) {
    if (ring == nullptr || !is_ready(ring)) return;
    uint64_t tail = load_relaxed(&ring->tail);
    add(&ring->consumed, 1);
    add(&ring->consumed_bytes, slot_length(slot_at(ring, tail)));
    store_release(&ring->tail, (tail + 1) & ring->mask);
}

uint32_t nv_ring_consume_batch(nv_ring *ring, uint32_t max, nv_ring_consume_fn fn, void *context) {
    if (ring == nullptr || fn == nullptr || max == 0) return 0;
    uint32_t handled = 0;
    while (handled < max && is_ready(ring)) {
        uint32_t length = 0;
        void *payload = nv_ring_get_read_slot(ring, &length);
        if (payload == nullptr) break;
        fn(payload, length, context);
        nv_ring_consume(ring);
        ++handled;
    }
    return handled;
}

void nv_ring_get_stats(const nv_ring *ring, nv_ring_stats *stats) {
    if (ring == nullptr || stats == nullptr) return;
    stats->produced = load_relaxed(&ring->produced);
    stats->consumed = load_relaxed(&ring->consumed);
    stats->dropped = load_relaxed(&ring->dropped);
    stats->produced_bytes = load_relaxed(&ring->produced_bytes);
    stats->consumed_bytes = load_relaxed(&ring->consumed_bytes);
}

void nv_ring_reset_stats(nv_ring *ring) {
    if (ring == nullptr) return;
    for (uint64_t *counter :
         {&ring->produced, &ring->dropped, &ring->produced_bytes, &ring->consumed, &ring->consumed_bytes}) {
        __atomic_store_n(counter, 0, __ATOMIC_RELAXED);
    }
}
