/* String and byte fields: values packed into the store's data area, rewritten in place when
 * they fit, appended otherwise, with a compaction when the area's tail is full. */
#include <cstring>

#include "nv/nv_errno.h"
#include "plugin/field_store_write.h"

namespace {

bool holds_data(uint32_t kind) { return kind == kFieldString || kind == kFieldBytes; }

uint16_t slot_offset(const field_slot *slot) {
    uint16_t offset;
    std::memcpy(&offset, slot->value, sizeof offset);
    return offset;
}

/* Moves every string and bytes value except skip's to the front of the data area, in slot
 * order, and returns the bytes they use; with apply false only counts them. */
uint16_t compact(field_store *store, int skip, bool apply) {
    uint8_t packed[kFieldStoreDataBytes];
    uint32_t used = 0;
    const uint32_t count = store->header.slot_count;
    for (uint32_t i = 0; i < count && i < kFieldStoreSlots; i++) {
        field_slot *slot = &store->slots[i];
        if (static_cast<int>(i) == skip || !holds_data(slot->kind)) continue;
        const uint16_t offset = slot_offset(slot);
        if (uint32_t{offset} + slot->length > store->header.used || used + slot->length > kFieldStoreDataBytes) continue;
        if (apply) {
            std::memcpy(packed + used, store->data + offset, slot->length);
            const auto moved = static_cast<uint16_t>(used);
            field_put_bytes(slot->value, &moved, sizeof moved);
        }
        used += slot->length;
    }
    if (apply) {
        field_put_bytes(store->data, packed, used);
        field_put(&store->header.used, static_cast<uint16_t>(used));
    }
    return static_cast<uint16_t>(used);
}

/* Where the value goes: -1 when there is no room. */
int place(field_store *store, int index, uint32_t length) {
    const uint32_t capacity = kFieldStoreDataBytes;
    if (index >= 0 && holds_data(store->slots[index].kind)) {
        const field_slot *slot = &store->slots[index];
        const uint32_t offset = slot_offset(slot);
        if (length <= slot->length) return static_cast<int>(offset);
        if (offset + slot->length == store->header.used && offset + length <= capacity) {
            field_put(&store->header.used, static_cast<uint16_t>(offset + length));
            return static_cast<int>(offset);
        }
    }
    /* Compaction drops the field's old value, so it runs only when the new one will fit:
     * a value refused for room leaves the store as it was. */
    uint32_t used = store->header.used;
    if (used + length > capacity) {
        if (compact(store, index, false) + length > capacity) return -1;
        used = compact(store, index, true);
    }
    field_put(&store->header.used, static_cast<uint16_t>(used + length));
    return static_cast<int>(used);
}

int publish_buffer(nv_flow **ref, uint32_t field_id, uint32_t kind, const void *data, uint32_t length,
                   uint8_t truncated) {
    field_store *store = field_store_of(ref);
    if (field_id == 0 || (data == nullptr && length != 0) || store == nullptr ||
        store->header.capacity < kFieldStoreDataBytes)
        return -NV_EINVAL;
    const uint32_t half = kFieldStoreDataBytes / 2u;
    if (length > half) {
        length = half;
        truncated = 1;
    }
    const uint32_t seq = field_store_enter(store);
    int index = field_store_find(store, field_id);
    const uint32_t count = store->header.slot_count;
    int result = 0;
    if (index < 0 && count >= kFieldStoreSlots) {
        result = -NV_ENOSPC;
    } else if (index >= 0 && holds_data(store->slots[index].kind) &&
               uint32_t{slot_offset(&store->slots[index])} + store->slots[index].length > store->header.used) {
        result = -NV_EINVAL;
    } else {
        const int offset = place(store, index, length);
        if (offset < 0) {
            result = -NV_ENOSPC;
        } else {
            if (index < 0) index = static_cast<int>(count);
            field_put_bytes(store->data + offset, data, length);
            const auto at = static_cast<uint16_t>(offset);
            field_store_unbind_direction(store, static_cast<uint32_t>(index));
            field_store_fill_slot(&store->slots[index], field_id, kind, truncated, static_cast<uint16_t>(length), seq,
                                  &at, sizeof at);
            if (static_cast<uint32_t>(index) == count) field_put(&store->header.slot_count, count + 1);
        }
    }
    field_store_leave(store, seq);
    if (result != 0) return result;
    field_store_count_publish(field_id);
    return truncated != 0 ? -NV_E2BIG : 0;
}

} /* namespace */

int nv_flow_publish_field_string(nv_flow **ref, uint32_t field_id, const char *text, uint32_t length) {
    return publish_buffer(ref, field_id, kFieldString, text, length, 0);
}

int nv_flow_publish_field_bytes(nv_flow **ref, uint32_t field_id, const void *data, uint32_t length) {
    return publish_buffer(ref, field_id, kFieldBytes, data, length, 0);
}

int nv_flow_publish_field_string_truncated(nv_flow **ref, uint32_t field_id, const char *text, uint32_t length) {
    return publish_buffer(ref, field_id, kFieldString, text, length, 1);
}
