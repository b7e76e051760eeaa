/*
 * Bounded single-producer / single-consumer ring of fixed-size slots. The
 * producer builds a record in place (get_write_slot, then produce) or copies it
 * in (enqueue); the consumer reads in place and releases. Nothing blocks: a
 * full ring refuses and counts a drop, an empty ring returns nothing. One slot
 * always stays empty, so a ring holds at most slots - 1 records.
 */
#ifndef NV_RING_H
#define NV_RING_H

#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

/* Bytes in front of each payload; the first 32 bits hold the payload length. */
#define NV_RING_SLOT_HEADER 8

/*
 * Producer fields and consumer fields sit on separate 64-byte lines. The
 * counters and both indexes are accessed atomically by the implementation.
 */
typedef struct nv_ring {
    /* producer */
    uint64_t head __attribute__((aligned(64)));
    uint64_t cached_tail;
    uint64_t produced;
    uint64_t dropped;
    uint64_t produced_bytes;
    /* consumer */
    uint64_t tail __attribute__((aligned(64)));
    uint64_t cached_head;
    uint64_t consumed;
    uint64_t consumed_bytes;
    /* fixed at init */
    uint32_t slots __attribute__((aligned(64)));
    uint32_t mask;
    uint32_t slot_size;
    uint8_t ready;
    uint8_t *slot_memory;
} nv_ring;

typedef struct nv_ring_stats {
    uint64_t produced;
    uint64_t consumed;
    uint64_t dropped;
    uint64_t produced_bytes;
    uint64_t consumed_bytes;
} nv_ring_stats;

typedef void (*nv_ring_consume_fn)(const void *payload, uint32_t length, void *context);

/* slots a power of two; slot_size a multiple of 8 above 8. 0, or -1 with a line on stderr. */
NV_API int nv_ring_init(nv_ring *ring, uint32_t slots, uint32_t slot_size);
NV_API void nv_ring_cleanup(nv_ring *ring);

/* Producer: the payload of the next free slot, or null (full: counted as a drop). */
NV_API void *nv_ring_get_write_slot(nv_ring *ring);
/* Producer: 1 when the next nv_ring_get_write_slot will find a free slot, 0 when the ring is
 * full or not ready. Counts nothing. */
NV_API int nv_ring_has_room(nv_ring *ring);
/* Producer: publishes the slot returned by the last successful nv_ring_get_write_slot. */
NV_API void nv_ring_produce(nv_ring *ring, uint32_t length);
/* Producer: 1 queued, 0 refused (full, not ready, or longer than slot_size - 8). */
NV_API int nv_ring_enqueue(nv_ring *ring, const void *data, uint32_t length);

/* Consumer: the payload of the oldest record (length to *length when given), or null. */
NV_API void *nv_ring_get_read_slot(nv_ring *ring, uint32_t *length);
/* Consumer: releases the record returned by the last successful nv_ring_get_read_slot. */
NV_API void nv_ring_consume(nv_ring *ring);
/* Consumer: hands up to max records to fn in order and releases them; returns how many. */
NV_API uint32_t nv_ring_consume_batch(nv_ring *ring, uint32_t max, nv_ring_consume_fn fn, void *context);

NV_API void nv_ring_get_stats(const nv_ring *ring, nv_ring_stats *stats);
/* For a quiescent ring only. */
NV_API void nv_ring_reset_stats(nv_ring *ring);

NV_EXTERN_C_END

#endif
