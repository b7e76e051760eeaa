#include <algorithm>
#include <atomic>
#include <cstring>

#include "plugin/field_store.h"

namespace {

/* The first slot with field_id decides, whatever its kind. */
const field_slot *find_slot(const nv_flow *flow, uint32_t field_id, const field_store **store_out) {
    const auto *store = static_cast<const field_store *>(flow->named_fields);
    if (store == nullptr) return nullptr;
    uint32_t count = store->header.slot_count;
    if (count > kFieldStoreSlots) count = kFieldStoreSlots;
    for (uint32_t i = 0; i < count; i++) {
        if (store->slots[i].field_id == field_id) {
            *store_out = store;
            return &store->slots[i];
        }
    }
    return nullptr;
}

} /* namespace */

void field_store_read_text(const nv_flow *flow, uint32_t field_id, char *destination, size_t capacity) {
    if (capacity == 0) return;
    destination[0] = '\0';
    const field_store *store = nullptr;
    const field_slot *slot = find_slot(flow, field_id, &store);
    if (slot == nullptr || slot->kind != kFieldString || slot->length == 0) return;
    uint16_t offset;
    std::memcpy(&offset, slot->value, sizeof offset);
    size_t used = store->header.used;
    if (used > kFieldStoreDataBytes) used = kFieldStoreDataBytes; /* never read past the area */
    if (size_t{offset} + slot->length > used) return;
    size_t length = slot->length < capacity - 1 ? slot->length : capacity - 1;
    std::memcpy(destination, store->data + offset, length);
    destination[length] = '\0';
}

uint8_t field_store_read_u8(const nv_flow *flow, uint32_t field_id) {
    const field_store *store = nullptr;
    const field_slot *slot = find_slot(flow, field_id, &store);
    return slot != nullptr && slot->kind == kFieldU8 ? slot->value[0] : 0;
}

uint16_t field_store_read_u16(const nv_flow *flow, uint32_t field_id) {
    const field_store *store = nullptr;
    const field_slot *slot = find_slot(flow, field_id, &store);
    if (slot == nullptr || slot->kind != kFieldU16) return 0;
    uint16_t value;
    std::memcpy(&value, slot->value, sizeof value);
    return value;
}

const nv_flow_field *nv_flow_get_field(nv_flow **ref, uint32_t field_id) {
    const field_store *store = nullptr;
    return ref != nullptr && *ref != nullptr ? find_slot(*ref, field_id, &store) : nullptr;
}

const uint8_t *nv_flow_get_field_bytes(nv_flow **ref, uint32_t field_id, uint16_t *length, uint8_t *truncated) {
    if (length != nullptr) *length = 0;
    if (truncated != nullptr) *truncated = 0;
    const field_store *store = nullptr;
    const field_slot *slot = ref != nullptr && *ref != nullptr ? find_slot(*ref, field_id, &store) : nullptr;
    if (slot == nullptr || (slot->kind != kFieldString && slot->kind != kFieldBytes)) return nullptr;
    uint16_t offset;
    std::memcpy(&offset, slot->value, sizeof offset);
    if (size_t{offset} + slot->length > std::min<size_t>(store->header.capacity, kFieldStoreDataBytes)) return nullptr;
    if (length != nullptr) *length = slot->length;
    if (truncated != nullptr) *truncated = slot->truncated;
    return store->data + offset;
}

uint32_t nv_flow_ref_field_write_seq(nv_flow **ref) {
    if (ref == nullptr || *ref == nullptr || (*ref)->named_fields == nullptr) return 0;
    auto *store = static_cast<field_store *>((*ref)->named_fields);
    return std::atomic_ref<uint32_t>(store->header.write_seq).load(std::memory_order_acquire);
}

uint32_t nv_flow_ref_field_write_seq_for(nv_flow **ref, uint32_t field_id) {
    const field_store *store = nullptr;
    const field_slot *slot = ref != nullptr && *ref != nullptr ? find_slot(*ref, field_id, &store) : nullptr;
    if (slot == nullptr) return 0;
    return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(slot->write_seq)).load(std::memory_order_acquire);
}

void nv_flow_ref_get_heuristics(nv_flow **ref, nv_flow_heuristics *out) {
    if (out == nullptr) return;
    std::memset(out, 0, sizeof *out);
    if (ref != nullptr && *ref != nullptr) std::memcpy(out, (*ref)->heuristics, sizeof *out);
}
