#include "plugin/field_store_write.h"

#include <cstring>

#include "nv/nv_field_catalog.h"

void field_put_bytes(uint8_t *at, const void *from, size_t length) {
    const auto *bytes = static_cast<const uint8_t *>(from);
    for (size_t i = 0; i < length; i++) field_put(at + i, bytes[i]);
}

field_store *field_store_of(nv_flow **ref) {
    if (ref == nullptr || *ref == nullptr) return nullptr;
    return static_cast<field_store *>((*ref)->named_fields);
}

namespace {

/* After 0xFFFFFFFE the next stable value is 2: 0 stays the never-written mark. */
uint32_t next_even(uint32_t even) { return even >= 0xFFFFFFFEu ? 2u : even + 2u; }

} /* namespace */

uint32_t field_store_enter(field_store *store) {
    std::atomic_ref<uint32_t> seq(store->header.write_seq);
    const uint32_t current = seq.load(std::memory_order_relaxed) & ~1u;
    seq.store(current | 1u, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    return next_even(current);
}

bool field_store_try_enter(field_store *store, uint32_t *next) {
    std::atomic_ref<uint32_t> seq(store->header.write_seq);
    uint32_t current = seq.load(std::memory_order_relaxed);
    if ((current & 1u) != 0 ||
        !seq.compare_exchange_strong(current, current | 1u, std::memory_order_acquire, std::memory_order_relaxed))
        return false;
    std::atomic_thread_fence(std::memory_order_release);
    *next = next_even(current);
    return true;
}

void field_store_leave(field_store *store, uint32_t next) {
    std::atomic_ref<uint32_t>(store->header.write_seq).store(next, std::memory_order_release);
}

int field_store_find(const field_store *store, uint32_t field_id) {
    uint32_t count = store->header.slot_count;
    if (count > kFieldStoreSlots) count = kFieldStoreSlots;
    for (uint32_t i = 0; i < count; i++)
        if (store->slots[i].field_id == field_id) return static_cast<int>(i);
    return -1;
}

void field_store_fill_slot(field_slot *slot, uint32_t field_id, uint32_t kind, uint8_t truncated, uint16_t length,
                           uint32_t seq, const void *value, size_t width) {
    uint8_t bytes[sizeof slot->value] = {};
    std::memcpy(bytes, value, width < sizeof bytes ? width : sizeof bytes);
    field_put(&slot->field_id, field_id);
    field_put(&slot->kind, kind);
    field_put(&slot->truncated, truncated);
    field_put(&slot->length, length);
    field_put(&slot->write_seq, seq);
    field_put_bytes(slot->value, bytes, sizeof bytes);
}

void field_store_unbind_direction(field_store *store, uint32_t index) {
    if (store->header.direction_slot == 0 || store->header.direction_slot != index + 1) return;
    field_put(&store->header.direction_slot, uint8_t{0});
    field_put(&store->header.endpoint_side, uint8_t{0});
}

void field_store_count_publish(uint32_t field_id) { nv_runtime_field_publish_count_record(field_id); }
