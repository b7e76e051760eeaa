/* Single scalar fields. The heuristics values are also mirrored into the flow record, which
 * keeps them even for a flow without a field store. */
#include <cstring>

#include "nv/nv_errno.h"
#include "nv/nv_ip_addr.h"
#include "plugin/field_store_write.h"

namespace {

constexpr uint32_t kHeuristicCounts[2] = {0x468A4475u, 0x905EFAD0u};
constexpr uint32_t kHeuristicValues[8] = {0xD6ABFDA0u, 0xBF238A9Au, 0x38E0DE8Bu, 0x55E64A2Bu,
                                          0x9C2E7E67u, 0x4C389E87u, 0x8B3D5CE2u, 0x872153A5u};

/* True when field_id of kind is one of the mirrored heuristics values. */
bool mirror_heuristic(nv_flow *flow, uint32_t field_id, uint32_t kind, const void *value) {
    if (kind == kFieldU16) {
        for (size_t i = 0; i < 2; i++)
            if (kHeuristicCounts[i] == field_id) {
                std::memcpy(flow->heuristics + offsetof(nv_flow_heuristics, counts) + i * 2, value, 2);
                return true;
            }
    } else if (kind == kFieldF32) {
        for (size_t i = 0; i < 8; i++)
            if (kHeuristicValues[i] == field_id) {
                std::memcpy(flow->heuristics + offsetof(nv_flow_heuristics, values) + i * 4, value, 4);
                return true;
            }
    }
    return false;
}

int publish_scalar(nv_flow **ref, uint32_t field_id, uint32_t kind, const void *value, size_t width) {
    if (ref == nullptr || *ref == nullptr || field_id == 0 || value == nullptr) return -NV_EINVAL;
    const bool mirrored = mirror_heuristic(*ref, field_id, kind, value);
    field_store *store = field_store_of(ref);
    if (store == nullptr) return mirrored ? 0 : -NV_EINVAL;
    const uint32_t seq = field_store_enter(store);
    int index = field_store_find(store, field_id);
    const uint32_t count = store->header.slot_count;
    if (index < 0) {
        if (count >= kFieldStoreSlots) {
            field_store_leave(store, seq);
            return -NV_ENOSPC;
        }
        index = static_cast<int>(count);
    }
    field_store_unbind_direction(store, static_cast<uint32_t>(index));
    field_store_fill_slot(&store->slots[index], field_id, kind, 0, static_cast<uint16_t>(width), seq, value, width);
    if (static_cast<uint32_t>(index) == count) field_put(&store->header.slot_count, count + 1);
    field_store_leave(store, seq);
    field_store_count_publish(field_id);
    return 0;
}

template <typename T>
int publish(nv_flow **ref, uint32_t field_id, uint32_t kind, T value) {
    return publish_scalar(ref, field_id, kind, &value, sizeof value);
}

} /* namespace */

int nv_flow_publish_field_u8(nv_flow **ref, uint32_t field_id, uint8_t value) {
    return publish(ref, field_id, kFieldU8, value);
}
int nv_flow_publish_field_u16(nv_flow **ref, uint32_t field_id, uint16_t value) {
    return publish(ref, field_id, kFieldU16, value);
}
int nv_flow_publish_field_u32(nv_flow **ref, uint32_t field_id, uint32_t value) {
    return publish(ref, field_id, kFieldU32, value);
}
int nv_flow_publish_field_u64(nv_flow **ref, uint32_t field_id, uint64_t value) {
    return publish(ref, field_id, kFieldU64, value);
}
int nv_flow_publish_field_i32(nv_flow **ref, uint32_t field_id, int32_t value) {
    return publish(ref, field_id, kFieldI32, value);
}
int nv_flow_publish_field_bool(nv_flow **ref, uint32_t field_id, int value) {
    return publish(ref, field_id, kFieldBool, static_cast<uint8_t>(value != 0));
}
int nv_flow_publish_field_f32(nv_flow **ref, uint32_t field_id, float value) {
    return publish(ref, field_id, kFieldF32, value);
}
int nv_flow_publish_field_ipaddr(nv_flow **ref, uint32_t field_id, const nv_ip_addr *value) {
    return publish_scalar(ref, field_id, kFieldIpAddr, value, sizeof *value);
}
