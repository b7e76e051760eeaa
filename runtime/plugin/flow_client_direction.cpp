/* Settling a flow's client side. A GeoIP group published earlier named its address "client"
 * or "server" from the side known then; that word follows the settled side. */
#include <cstring>

#include "nv/nv_flow.h"
#include "nv/nv_flow_ref.h"
#include "plugin/field_store_write.h"

namespace {

void rename_endpoint(nv_flow *flow, int client_is_dst) {
    auto *store = static_cast<field_store *>(flow->named_fields);
    if (store == nullptr || store->header.direction_slot == 0) return;
    const uint32_t index = store->header.direction_slot - 1u;
    const field_slot *slot = index < store->header.slot_count && index < kFieldStoreSlots ? &store->slots[index] : nullptr;
    uint16_t offset = 0;
    if (slot != nullptr) std::memcpy(&offset, slot->value, sizeof offset);
    if (slot == nullptr || slot->kind != kFieldString || slot->length != 6 ||
        uint32_t{offset} + 6u > kFieldStoreDataBytes) {
        field_put(&store->header.direction_slot, uint8_t{0});
        field_put(&store->header.endpoint_side, uint8_t{0});
        return;
    }
    const bool client = (store->header.endpoint_side != 0) != (client_is_dst != 0);
    const uint32_t seq = field_store_enter(store);
    field_put_bytes(store->data + offset, client ? "client" : "server", 6);
    field_put(&store->slots[index].write_seq, seq);
    field_store_leave(store, seq);
    field_store_count_publish(slot->field_id);
}

} /* namespace */

void nv_flow_confirm_client_direction(nv_flow *flow, int client_is_dst) {
    if (flow == nullptr) return;
    const int current = (flow->direction_flags & NV_FLOW_DIR_CLIENT_IS_DST) != 0;
    if ((client_is_dst != 0) != (current != 0)) rename_endpoint(flow, client_is_dst);
    uint8_t flags = flow->direction_flags & static_cast<uint8_t>(~NV_FLOW_DIR_CLIENT_IS_DST);
    if (client_is_dst != 0) flags |= NV_FLOW_DIR_CLIENT_IS_DST;
    flow->direction_flags = flags | NV_FLOW_DIR_CONFIRMED;
}
