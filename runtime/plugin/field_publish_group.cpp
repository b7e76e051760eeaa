#include "plugin/field_publish_group.h"

#include <cstring>

#include "nv/nv_errno.h"
#include "plugin/field_store_write.h"

namespace {

bool holds_data(uint32_t kind) { return kind == NV_FIELD_STRING || kind == NV_FIELD_BYTES; }

uint16_t slot_offset(const field_slot *slot) {
    uint16_t offset;
    std::memcpy(&offset, slot->value, sizeof offset);
    return offset;
}

int member_of(const field_group_member *members, uint32_t count, uint32_t field_id) {
    for (uint32_t m = 0; m < count; m++)
        if (members[m].field_id == field_id) return static_cast<int>(m);
    return -1;
}

/* The checks a group write makes before it trusts the store's layout. */
bool store_sound(const field_store *store, const field_group_member *members, uint32_t count) {
    const field_store_header &h = store->header;
    if (h.capacity != kFieldStoreDataBytes || h.used > kFieldStoreDataBytes || h.slot_count > kFieldStoreSlots)
        return false;
    uint32_t seen[kFieldGroupMaxMembers] = {};
    for (uint32_t i = 0; i < h.slot_count; i++) {
        const field_slot &slot = store->slots[i];
        if (slot.field_id == 0 || slot.kind < NV_FIELD_STRING || slot.kind > NV_FIELD_IPADDR) return false;
        if (holds_data(slot.kind) && uint32_t{slot_offset(&slot)} + slot.length > h.used) return false;
        const int m = member_of(members, count, slot.field_id);
        if (m >= 0 && seen[m]++ != 0) return false;
    }
    return true;
}

} /* namespace */

uint32_t field_group_present(const field_store *store, const field_group_member *members, uint32_t count) {
    uint32_t present = 0;
    for (uint32_t m = 0; m < count; m++)
        if (field_store_find(store, members[m].field_id) >= 0) present++;
    return present;
}

int field_group_commit(field_store *store, const field_group_member *members, uint32_t count, uint32_t *slots) {
    if (count < 3 || count > kFieldGroupMaxMembers || !store_sound(store, members, count)) return -NV_EINVAL;
    const uint32_t existing = store->header.slot_count;
    uint32_t index[kFieldGroupMaxMembers];
    uint32_t next = existing;
    for (uint32_t m = 0; m < count; m++) {
        const int found = field_store_find(store, members[m].field_id);
        index[m] = found >= 0 ? static_cast<uint32_t>(found) : next++;
    }
    if (next > kFieldStoreSlots) return -NV_ENOSPC;

    /* The new data area: values of the other slots in slot order, then the members'. */
    uint8_t area[kFieldStoreDataBytes];
    uint16_t moved[kFieldStoreSlots];
    uint16_t placed[kFieldGroupMaxMembers] = {};
    uint32_t used = 0;
    for (uint32_t i = 0; i < existing; i++) {
        const field_slot &slot = store->slots[i];
        if (!holds_data(slot.kind) || member_of(members, count, slot.field_id) >= 0) continue;
        if (used + slot.length > kFieldStoreDataBytes) return -NV_ENOSPC;
        std::memcpy(area + used, store->data + slot_offset(&slot), slot.length);
        moved[i] = static_cast<uint16_t>(used);
        used += slot.length;
    }
    for (uint32_t m = 0; m < count; m++) {
        if (!holds_data(members[m].kind)) continue;
        if (used + members[m].length > kFieldStoreDataBytes) return -NV_ENOSPC;
        if (members[m].length != 0) std::memcpy(area + used, members[m].data, members[m].length);
        placed[m] = static_cast<uint16_t>(used);
        used += members[m].length;
    }

    uint32_t seq = 0;
    if (!field_store_try_enter(store, &seq)) return -NV_EAGAIN;
    field_put_bytes(store->data, area, used);
    for (uint32_t i = 0; i < existing; i++) {
        const field_slot &slot = store->slots[i];
        if (holds_data(slot.kind) && member_of(members, count, slot.field_id) < 0)
            field_put_bytes(store->slots[i].value, &moved[i], sizeof moved[i]);
    }
    for (uint32_t m = 0; m < count; m++) {
        const field_group_member &member = members[m];
        field_store_unbind_direction(store, index[m]);
        if (holds_data(member.kind))
            field_store_fill_slot(&store->slots[index[m]], member.field_id, member.kind, 0,
                                  static_cast<uint16_t>(member.length), seq, &placed[m], sizeof placed[m]);
        else
            field_store_fill_slot(&store->slots[index[m]], member.field_id, member.kind, 0,
                                  static_cast<uint16_t>(member.length), seq, member.data, member.length);
        if (slots != nullptr) slots[m] = index[m];
    }
    field_put(&store->header.slot_count, next);
    field_put(&store->header.used, static_cast<uint16_t>(used));
    field_store_leave(store, seq);
    for (uint32_t m = 0; m < count; m++) field_store_count_publish(members[m].field_id);
    return 0;
}
