#pragma once

/*
 * Publish metric slots: one per (producer, field), found by two hash indexes. The catalogue
 * code assigns and releases slots under the catalogue lock; the publish path reads the publish
 * index and bumps a count without any lock.
 */

#include <cstdint>

struct nv_plugin_entry;
struct nv_prom_writer;

/* Catalogue lock held. Gives producer's field a slot (reusing its old one and count). */
void field_slots_assign(uint32_t field_id, const nv_plugin_entry *handle, const char *plugin_id,
                        const char *producer_id, const char *canonical_name);
/* Catalogue lock held. Every in-use slot of producer leaves the publish index and goes out of
 * use; its producer id, label entry and count stay. */
void field_slots_release_producer(const char *producer_id);
/* Catalogue lock held. Forgets every slot, both indexes and the exhaustion count. */
void field_slots_clear();
/* Catalogue lock held. The exhaustion count, then one sample per in-use slot. */
uint64_t field_slots_exhausted();
void field_slots_emit(nv_prom_writer *writer);
