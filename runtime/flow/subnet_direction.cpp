#include "flow/subnet_snapshot.h"
#include "nv/nv_flow.h"
#include "nv/nv_flow_ref.h"
#include "nv/nv_packet.h"
#include "nv/nv_subnet.h"

void nv_flow_correct_direction_in_snapshot(nv_flow *flow, uint32_t reversed, uint8_t tcp_flags, uint16_t, uint16_t,
                                           const nv_subnet_snapshot *snapshot) {
    if (flow == nullptr || (flow->direction_flags & NV_FLOW_DIR_CONFIRMED) != 0) return;
    const bool packet_reversed = reversed != 0;
    if (flow->proto == 6 && (tcp_flags & NV_TCP_SYN) != 0) {
        /* The server answers with SYN-ACK, so its receiver is the client; a bare SYN comes from it. */
        const bool syn_ack = (tcp_flags & NV_TCP_ACK) != 0;
        nv_flow_confirm_client_direction(flow, syn_ack ? !packet_reversed : packet_reversed);
        return;
    }
    int src_local = 0, dst_local = 0;
    nv_subnet_classify_pair_in_snapshot(&flow->src_ip, &flow->dst_ip, &src_local, &dst_local,
                                        snapshot != nullptr ? snapshot : subnet_active_snapshot());
    if (src_local == dst_local) return; /* both or neither local: nothing to go by */
    /* These are the flow's own ends, so which way this packet travels does not matter: a flow
     * first decided here after a reload, by a reply, still gets its local end as the client. */
    nv_flow_confirm_client_direction(flow, dst_local != 0);
}

void nv_flow_correct_direction(nv_flow *flow, uint32_t reversed, uint8_t tcp_flags, uint16_t src_port,
                               uint16_t dst_port) {
    nv_flow_correct_direction_in_snapshot(flow, reversed, tcp_flags, src_port, dst_port, nullptr);
}
