#pragma once

/* The writer side of a flow's field store. Readers on other threads copy the store with
 * relaxed atomic loads between two reads of the write sequence, so every store here is a
 * relaxed atomic one too and the sequence (odd while a writer is inside) orders them. */

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "plugin/field_store.h"

template <typename T>
void field_put(T *at, T value) {
    std::atomic_ref<T>(*at).store(value, std::memory_order_relaxed);
}

void field_put_bytes(uint8_t *at, const void *from, size_t length);

/* The store of the flow the reference names, or null. */
field_store *field_store_of(nv_flow **ref);

/* Makes the sequence odd and returns the even value the write ends with. Assumes the single
 * writer the packet path guarantees. */
uint32_t field_store_enter(field_store *store);
/* The same by compare-and-swap from an even value: false when another writer is inside. */
bool field_store_try_enter(field_store *store, uint32_t *next);
void field_store_leave(field_store *store, uint32_t next);

/* Index of the slot holding field_id among the used ones, or -1. */
int field_store_find(const field_store *store, uint32_t field_id);
/* Rewrites a whole slot; value holds width bytes (at most 20), or is an offset for strings. */
void field_store_fill_slot(field_slot *slot, uint32_t field_id, uint32_t kind, uint8_t truncated, uint16_t length,
                           uint32_t seq, const void *value, size_t width);
/* A write into the slot that holds the GeoIP endpoint word ends the direction binding. */
void field_store_unbind_direction(field_store *store, uint32_t index);
/* Counts one successful publish with the field catalogue. */
void field_store_count_publish(uint32_t field_id);
