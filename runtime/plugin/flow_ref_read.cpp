/* Readers of the flow SDK: plain loads from the record the reference names. */
#include "nv/nv_flow.h"
#include "nv/nv_flow_ref.h"
#include "nv/nv_subscriber.h"

namespace {

template <typename T, typename Read>
T read_or(nv_flow **ref, T neutral, Read read) {
    return ref != nullptr && *ref != nullptr ? read(*ref) : neutral;
}

} /* namespace */

uint32_t nv_flow_ref_id(nv_flow **ref) { return read_or<uint32_t>(ref, 0, [](nv_flow *f) { return f->flow_id; }); }
const nv_ip_addr *nv_flow_ref_src_ip(nv_flow **ref) {
    return read_or<const nv_ip_addr *>(ref, nullptr, [](nv_flow *f) { return &f->src_ip; });
}
const nv_ip_addr *nv_flow_ref_dst_ip(nv_flow **ref) {
    return read_or<const nv_ip_addr *>(ref, nullptr, [](nv_flow *f) { return &f->dst_ip; });
}
uint16_t nv_flow_ref_src_port(nv_flow **ref) { return read_or<uint16_t>(ref, 0, [](nv_flow *f) { return f->src_port; }); }
uint16_t nv_flow_ref_dst_port(nv_flow **ref) { return read_or<uint16_t>(ref, 0, [](nv_flow *f) { return f->dst_port; }); }
uint8_t nv_flow_ref_proto(nv_flow **ref) { return read_or<uint8_t>(ref, 0, [](nv_flow *f) { return f->proto; }); }
uint16_t nv_flow_ref_base_app(nv_flow **ref) { return read_or<uint16_t>(ref, 0, [](nv_flow *f) { return f->base_app; }); }
uint16_t nv_flow_ref_app(nv_flow **ref) { return read_or<uint16_t>(ref, 0, [](nv_flow *f) { return f->app; }); }
const char *nv_flow_ref_hostname(nv_flow **ref) {
    return read_or<const char *>(ref, nullptr, [](nv_flow *f) { return f->hostname; });
}
const char *nv_flow_ref_matched_signature(nv_flow **ref) {
    return read_or<const char *>(ref, nullptr, [](nv_flow *f) { return f->matched_signature; });
}
uint32_t nv_flow_ref_hostname_write_seq(nv_flow **ref) {
    return read_or<uint32_t>(ref, 0, [](nv_flow *f) { return f->hostname_write_seq; });
}
uint8_t nv_flow_ref_action(nv_flow **ref) { return read_or<uint8_t>(ref, 0, [](nv_flow *f) { return f->action; }); }
uint8_t nv_flow_ref_verdict_action(nv_flow **ref) {
    return read_or<uint8_t>(ref, 0, [](nv_flow *f) { return f->verdict_action; });
}
uint64_t nv_flow_ref_first_seen_ms(nv_flow **ref) {
    return read_or<uint64_t>(ref, 0, [](nv_flow *f) { return f->first_seen_ms; });
}
uint64_t nv_flow_ref_last_seen_ms(nv_flow **ref) {
    return read_or<uint64_t>(ref, 0, [](nv_flow *f) { return f->last_seen_ms; });
}
uint64_t nv_flow_ref_bytes_in(nv_flow **ref) { return read_or<uint64_t>(ref, 0, [](nv_flow *f) { return f->bytes_in; }); }
uint64_t nv_flow_ref_bytes_out(nv_flow **ref) { return read_or<uint64_t>(ref, 0, [](nv_flow *f) { return f->bytes_out; }); }
uint32_t nv_flow_ref_pkts_in(nv_flow **ref) { return read_or<uint32_t>(ref, 0, [](nv_flow *f) { return f->pkts_in; }); }
uint32_t nv_flow_ref_pkts_out(nv_flow **ref) { return read_or<uint32_t>(ref, 0, [](nv_flow *f) { return f->pkts_out; }); }
uint8_t nv_flow_ref_type(nv_flow **ref) { return read_or<uint8_t>(ref, 0, [](nv_flow *f) { return f->type; }); }
int nv_flow_ref_is_classified(nv_flow **ref) {
    return read_or<int>(ref, 0, [](nv_flow *f) { return (f->state_flags & NV_FLOW_STATE_CLASSIFIED) != 0; });
}
int nv_flow_ref_direction_confirmed(nv_flow **ref) {
    return read_or<int>(ref, 0, [](nv_flow *f) { return (f->direction_flags & NV_FLOW_DIR_CONFIRMED) != 0; });
}
int nv_flow_ref_client_direction(nv_flow **ref) {
    return read_or<int>(ref, 0, [](nv_flow *f) { return (f->direction_flags & NV_FLOW_DIR_CLIENT_IS_DST) != 0; });
}
int nv_flow_ref_policy_evaluated(nv_flow **ref) {
    return read_or<int>(ref, 0, [](nv_flow *f) { return (f->direction_flags & NV_FLOW_DIR_POLICY_EVALUATED) != 0; });
}
int nv_flow_ref_client_metadata_final(nv_flow **ref) {
    return read_or<int>(ref, 0, [](nv_flow *f) { return (f->direction_flags & NV_FLOW_DIR_CLIENT_META_FINAL) != 0; });
}
int32_t nv_flow_ref_server_network_delay_us(nv_flow **ref) {
    return read_or<int32_t>(ref, -1, [](nv_flow *f) { return f->server_network_delay_us; });
}
int32_t nv_flow_ref_client_network_delay_us(nv_flow **ref) {
    return read_or<int32_t>(ref, -1, [](nv_flow *f) { return f->client_network_delay_us; });
}
int32_t nv_flow_ref_server_data_delay_us(nv_flow **ref) {
    return read_or<int32_t>(ref, -1, [](nv_flow *f) { return f->server_data_delay_us; });
}
const uint8_t *nv_flow_ref_subscriber_id(nv_flow **ref) {
    return read_or<const uint8_t *>(
        ref, nullptr, [](nv_flow *f) { return nv_subscriber_binding_mac(nv_subscriber_flow_binding(f)); });
}
int nv_flow_ref_is_long_lived(nv_flow **ref) {
    return read_or<int>(ref, 0, [](nv_flow *f) {
        const bool closing = (f->state_flags & (NV_FLOW_STATE_FIN | NV_FLOW_STATE_RST)) != 0 ||
                             f->tier == NV_FLOW_TIER_CLOSED || f->requested_tier == NV_FLOW_TIER_CLOSED;
        return !closing && (f->tier == NV_FLOW_TIER_LONG_LIVED || f->requested_tier == NV_FLOW_TIER_LONG_LIVED);
    });
}
uint32_t nv_flow_ref_classifier_generation(nv_flow **ref) {
    return read_or<uint32_t>(ref, 0, [](nv_flow *f) { return f->classifier_generation; });
}
uint16_t nv_flow_ref_classifier(nv_flow **ref, uint32_t generation, uint32_t index) {
    return read_or<uint16_t>(ref, 0, [&](nv_flow *f) -> uint16_t {
        return f->classifier_generation == generation && index < NV_FLOW_CLASSIFIERS ? f->classifiers[index] : 0;
    });
}
uint16_t nv_flow_ref_score(nv_flow **ref, uint32_t generation, uint32_t index) {
    return read_or<uint16_t>(ref, 0, [&](nv_flow *f) -> uint16_t {
        if (f->classifier_generation != generation || index >= NV_FLOW_SCORES) return 0;
        return static_cast<uint16_t>(f->scores[index].score | f->scores[index].level << 8);
    });
}
