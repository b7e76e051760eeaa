/*
 * The built-in classifier of last resort: it closes classification for ICMP at once and for
 * TCP and UDP flows with payload that no plug-in identified once they reach the
 * unidentified-packet limit, so every flow ends up with an application and an action.
 */
#include "nv/nv_flow.h"
#include "nv/nv_flow_ref.h"
#include "nv/nv_packet.h"
#include "nv/nv_plugin.h"
#include "plugin/stage_dispatch.h"

namespace {

constexpr uint16_t kUnknownTcp = 1, kUnknownUdp = 2, kIcmp = 15;

uint32_t packets_counted(const nv_flow *flow) { return flow->pkts_in + flow->pkts_out; }

bool reached_unidentified_limit(const nv_flow *flow) {
    return packets_counted(flow) + 1 >= g_runtime_classify_unidentified_limit;
}

int runtime_l4_classify(void *state, nv_parsed_packet **packet_ref, nv_flow **flow_ref, uint32_t direction) {
    (void)state;
    (void)direction;
    nv_flow *flow = *flow_ref;
    const nv_parsed_packet *packet = *packet_ref;
    if ((flow->state_flags & NV_FLOW_STATE_CLASSIFIED) != 0) return NV_PLUGIN_CLASSIFY_MATCH;
    const bool seen_payload = (flow->direction_flags & NV_FLOW_DIR_PAYLOAD_CLASSIFIED) != 0;
    switch (packet->proto) {
    case 1:
        if (flow->base_app == 0) flow->base_app = kIcmp;
        flow->app = kIcmp;
        if (flow->action == NV_FLOW_ACTION_NONE) flow->action = NV_FLOW_ACTION_ALLOW;
        flow->state_flags |= NV_FLOW_STATE_CLASSIFIED;
        return NV_PLUGIN_CLASSIFY_MATCH;
    case 6:
        if ((packet->tcp_flags & NV_TCP_SYN) != 0) flow->state_flags |= NV_FLOW_STATE_SYN;
        if ((packet->tcp_flags & NV_TCP_FIN) != 0) flow->state_flags |= NV_FLOW_STATE_FIN;
        if ((packet->tcp_flags & NV_TCP_RST) != 0) flow->state_flags |= NV_FLOW_STATE_RST;
        if (flow->base_app == 0 && seen_payload) {
            const bool closing = (packet->tcp_flags & (NV_TCP_FIN | NV_TCP_RST)) != 0;
            if ((closing && packets_counted(flow) >= 4) || reached_unidentified_limit(flow)) {
                nv_flow_ref_set_classified_inline(flow, kUnknownTcp);
                return NV_PLUGIN_CLASSIFY_MATCH;
            }
            return 0;
        }
        break;
    case 17:
        if (flow->base_app == 0 && seen_payload) {
            if (!reached_unidentified_limit(flow)) return 0;
            nv_flow_ref_set_classified_inline(flow, kUnknownUdp);
            return NV_PLUGIN_CLASSIFY_MATCH;
        }
        break;
    default: return 0;
    }
    if (flow->base_app == 0 || packets_counted(flow) < g_runtime_classify_partial_limit) return 0;
    flow->state_flags |= NV_FLOW_STATE_CLASSIFIED;
    if (flow->action == NV_FLOW_ACTION_NONE) flow->action = NV_FLOW_ACTION_ALLOW;
    return NV_PLUGIN_CLASSIFY_MATCH;
}

} /* namespace */

const nv_plugin g_runtime_l4_classifier = [] {
    nv_plugin d{};
    d.sdk_version = NV_PLUGIN_SDK_VERSION;
    d.abi_version = NV_PLUGIN_ABI_VERSION;
    d.id = "l4_classifier";
    d.version = "1.0.0";
    d.description = "Built-in L4 fallback classifier";
    d.classify.handle = runtime_l4_classify;
    return d;
}();
