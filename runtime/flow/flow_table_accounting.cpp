/* Counting packets into a flow, TCP handshake timing, and block/shape enforcement. The caller
 * holds the flow's entry lock. */
#include "flow/flow_table_internal.h"

using namespace nvflow;

namespace {

constexpr uint64_t kMaxDelayUs = 0x7FFFFFFF;
constexpr uint64_t kNsPerSecond = 1000000000u;

int32_t delay_us(uint64_t t, uint64_t start) {
    if (t < start || t - start > kMaxDelayUs) return -1;
    return static_cast<int32_t>(t - start);
}

} /* namespace */

void nv_flow_update_metrics(nv_flow *flow, uint8_t direction, uint32_t bytes, uint64_t time_ns) {
    const uint64_t ms = time_ns / 1000000u;
    if (direction == 0) {
        flow->bytes_in += bytes;
        flow->pkts_in += 1;
        flow->state_flags |= NV_FLOW_STATE_C2S;
        if (flow->first_seen_c2s == 0) flow->first_seen_c2s = ms;
        flow->last_seen_c2s = ms;
    } else {
        flow->bytes_out += bytes;
        flow->pkts_out += 1;
        flow->state_flags |= NV_FLOW_STATE_S2C;
        if (flow->first_seen_s2c == 0) flow->first_seen_s2c = ms;
        flow->last_seen_s2c = ms;
    }
    flow->state_flags &= static_cast<uint8_t>(~NV_FLOW_STATE_FRESH);
    if (ms > flow->last_seen_ms) store_last_seen(flow, ms);
}

void nv_flow_update_tcp_state(nv_flow *flow, uint8_t direction, uint8_t tcp_flags, uint32_t payload_len,
                              uint64_t time_ns) {
    if (flow->proto != 6) return;
    const uint64_t t = time_ns / 1000u;
    const bool syn = tcp_flags & NV_FLOW_TCP_SYN, ack = tcp_flags & NV_FLOW_TCP_ACK;
    if (!(tcp_flags & NV_FLOW_TCP_RST)) {
        if (direction == 0 && syn && !ack) {
            if (!(flow->handshake_flags & NV_FLOW_HS_SYN_TAKEN)) {
                flow->syn_us = t;
                flow->handshake_flags |= NV_FLOW_HS_SYN_TAKEN;
                flow->state_flags |= NV_FLOW_STATE_SYN;
            }
        } else if (direction == 1 && syn && ack) {
            if (!(flow->handshake_flags & NV_FLOW_HS_SYNACK_TAKEN)) {
                flow->synack_us = t;
                flow->handshake_flags |= NV_FLOW_HS_SYNACK_TAKEN;
                if (flow->handshake_flags & NV_FLOW_HS_SYN_TAKEN)
                    flow->server_network_delay_us = delay_us(t, flow->syn_us);
            }
        } else if (direction == 0 && ack && !syn) {
            if ((flow->handshake_flags & NV_FLOW_HS_SYNACK_TAKEN) &&
                !(flow->handshake_flags & NV_FLOW_HS_CLIENT_DELAY_TAKEN)) {
                flow->handshake_flags |= NV_FLOW_HS_CLIENT_DELAY_TAKEN;
                flow->client_network_delay_us = delay_us(t, flow->synack_us);
            }
        }
        if (direction == 1 && ack && payload_len != 0 && !(flow->handshake_flags & NV_FLOW_HS_SERVER_DATA_TAKEN)) {
            flow->handshake_flags |= NV_FLOW_HS_SERVER_DATA_TAKEN;
            flow->server_data_delay_us = delay_us(t, flow->created_us);
        }
    }
    if (tcp_flags & NV_FLOW_TCP_FIN) {
        flow->state_flags |= NV_FLOW_STATE_FIN;
        flow->requested_tier = NV_FLOW_TIER_CLOSED;
    }
    if (tcp_flags & NV_FLOW_TCP_RST) {
        flow->state_flags |= NV_FLOW_STATE_RST;
        flow->requested_tier = NV_FLOW_TIER_CLOSED;
    }
}

void nv_flow_update_packet(nv_flow *flow, uint8_t direction, uint32_t bytes, uint8_t tcp_flags, uint32_t payload_len,
                           uint64_t time_ns) {
    nv_flow_update_metrics(flow, direction, bytes, time_ns);
    nv_flow_update_tcp_state(flow, direction, tcp_flags, payload_len, time_ns);
}

int nv_flow_apply_action(nv_flow *flow, uint32_t bytes, uint64_t time_ns) {
    if (flow->action == NV_FLOW_ACTION_BLOCK) {
        flow->bytes_blocked += bytes;
        return 0;
    }
    if (flow->action != NV_FLOW_ACTION_SHAPE || flow->shape_rate == 0) return 1;

    const uint64_t rate = flow->shape_rate;
    if (flow->shape_refill_ns == 0) {
        flow->shape_tokens = rate;
        flow->shape_refill_ns = time_ns;
    } else if (time_ns > flow->shape_refill_ns) {
        /* rate x elapsed overflows 64 bits after a long quiet gap; the fill is capped at the
         * rate anyway, so compute it wide and cap. */
        const unsigned __int128 add =
            static_cast<unsigned __int128>(rate) * (time_ns - flow->shape_refill_ns) / kNsPerSecond;
        const unsigned __int128 fill = static_cast<unsigned __int128>(flow->shape_tokens) + add;
        flow->shape_tokens = fill > rate ? rate : static_cast<uint64_t>(fill);
        flow->shape_refill_ns = time_ns;
    }
    if (flow->shape_tokens < bytes) {
        flow->bytes_shaped += bytes;
        return 0;
    }
    flow->shape_tokens -= bytes;
    return 1;
}
