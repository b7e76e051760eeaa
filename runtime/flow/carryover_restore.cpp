/*
 * Giving a new flow its application back without classification: from a loaded carry-over
 * entry, or from an idle-resume record of the flow table. Either source is consumed once.
 */
#include <cstring>

#include "flow/carryover_state.h"
#include "nv/nv_flow.h"
#include "nv/nv_flow_ref.h"
#include "nv/nv_packet.h"

namespace {

using carryover::g_state;
using carryover::slot;

constexpr char kCarryoverSignature[] = "carryover";

bool same_endpoint(const uint8_t *addr, uint16_t port, const nv_ip_addr &flow_addr, uint16_t flow_port,
                   uint8_t version) {
    return port == flow_port && std::memcmp(addr, flow_addr.addr, version == 4 ? 4 : 16) == 0;
}

bool slot_matches(const slot &s, const nv_flow *flow) {
    if (s.flow_id != flow->flow_id || carryover::kind_proto(s.kind) != flow->proto || s.version != flow->src_ip.version)
        return false;
    const uint8_t v = s.version;
    return (same_endpoint(s.client_addr, s.client_port, flow->src_ip, flow->src_port, v) &&
            same_endpoint(s.server_addr, s.server_port, flow->dst_ip, flow->dst_port, v)) ||
           (same_endpoint(s.client_addr, s.client_port, flow->dst_ip, flow->dst_port, v) &&
            same_endpoint(s.server_addr, s.server_port, flow->src_ip, flow->src_port, v));
}

/* 1 continues the saved connection, 0 opens a new one, -1 cannot tell yet. */
int continues(const slot &s, const nv_parsed_packet *packet) {
    if (s.kind == NV_CARRYOVER_TCP) return (packet->tcp_flags & NV_TCP_SYN) != 0 ? 0 : 1;
    if (packet->payload == nullptr || packet->payload_len == 0) return -1;
    if (s.kind == NV_CARRYOVER_QUIC) return (packet->payload[0] & 0x80) != 0 ? 0 : 1;
    static const uint8_t kTransportData[4] = {4, 0, 0, 0};
    return packet->payload_len >= 4 && std::memcmp(packet->payload, kTransportData, 4) == 0 ? 1 : 0;
}

void apply_application(nv_flow *flow, uint16_t base_app, uint16_t app) {
    if (base_app != 0) {
        flow->base_app = base_app;
    } else if (flow->base_app == 0) {
        flow->base_app = app;
    }
    flow->app = app;
    if (flow->action == NV_FLOW_ACTION_NONE) flow->action = NV_FLOW_ACTION_ALLOW;
    flow->state_flags |= NV_FLOW_STATE_CLASSIFIED;
    std::memset(flow->matched_signature, 0, sizeof flow->matched_signature);
    std::memcpy(flow->matched_signature, kCarryoverSignature, sizeof kCarryoverSignature);
    flow->direction_flags |= NV_FLOW_DIR_CLIENT_META_FINAL;
}

} /* namespace */

int nv_carryover_restore_slow(nv_flow *flow, const nv_parsed_packet *packet, int fresh) {
    slot *slots = g_state.slots.load(std::memory_order_acquire);
    if (flow == nullptr || slots == nullptr || (fresh && packet == nullptr)) return 0;
    const uint32_t mask = g_state.slot_mask;
    uint32_t at = flow->flow_id & mask;
    slot *found = nullptr;
    for (uint32_t probes = 0; probes <= mask; probes++, at = (at + 1) & mask) {
        const uint8_t state = slots[at].state.load(std::memory_order_acquire);
        if (state == carryover::kSlotEmpty) return 0;
        if (slot_matches(slots[at], flow)) {
            found = &slots[at];
            break;
        }
    }
    if (found == nullptr || found->state.load(std::memory_order_acquire) != carryover::kSlotWaiting) return 0;
    int verdict = 0;
    if (fresh) {
        verdict = continues(*found, packet);
        if (verdict < 0) return 0;
    }
    uint8_t expected = carryover::kSlotWaiting;
    if (!found->state.compare_exchange_strong(expected, carryover::kSlotTaken, std::memory_order_acq_rel)) return 0;
    __atomic_fetch_sub(&g_nv_carryover_remaining, 1u, __ATOMIC_ACQ_REL);
    if (verdict == 0) {
        g_state.new_connections.fetch_add(1);
        return 0;
    }
    const uint8_t v = found->version;
    const bool client_is_src = same_endpoint(found->client_addr, found->client_port, flow->src_ip, flow->src_port, v);
    if (found->confirmed && (flow->direction_flags & NV_FLOW_DIR_CONFIRMED) == 0)
        nv_flow_confirm_client_direction(flow, client_is_src ? 0 : 1);
    apply_application(flow, found->base_app, found->app);
    g_state.restored.fetch_add(1);
    return 1;
}

int nv_carryover_resume_idle_slow(nv_flow_table *table, nv_flow *flow, int mid_stream) {
    nv_idle_resume_hint hint{};
    if (nv_flow_idle_resume_take(table, flow, mid_stream, &hint) != 1) return 0;
    if (hint.confirmed && (flow->direction_flags & NV_FLOW_DIR_CONFIRMED) == 0)
        nv_flow_confirm_client_direction(flow, hint.same_orientation ? 0 : 1);
    apply_application(flow, hint.base_app, hint.app);
    return 1;
}
