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
