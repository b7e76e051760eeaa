/* Setters of the flow SDK. They run on the thread that owns the flow's packet, with the flow's
 * entry locked, so plain stores suffice. */
#include <cstring>

#include "nv/nv_flow.h"
#include "nv/nv_flow_ref.h"
#include "plugin/flow_buffers.h"

namespace {

constexpr uint32_t kHostnameKeep = NV_FLOW_HOSTNAME_BYTES - 1;

nv_flow *flow_of(nv_flow **ref) { return ref != nullptr ? *ref : nullptr; }

void classify(nv_flow *flow) {
    if (flow->action == NV_FLOW_ACTION_NONE) flow->action = NV_FLOW_ACTION_ALLOW;
    flow->state_flags |= NV_FLOW_STATE_CLASSIFIED;
}

} /* namespace */

void nv_flow_ref_set_app(nv_flow **ref, uint16_t app) {
    nv_flow *flow = flow_of(ref);
    if (flow == nullptr) return;
    flow->app = app;
    if (flow->base_app == 0) flow->base_app = app;
}

void nv_flow_ref_set_base_and_app(nv_flow **ref, uint16_t base_app, uint16_t app) {
    nv_flow *flow = flow_of(ref);
    if (flow == nullptr) return;
    flow->base_app = base_app;
    flow->app = app;
}

void nv_flow_ref_set_classified(nv_flow **ref, uint16_t app) {
    nv_flow_ref_set_app(ref, app);
    if (flow_of(ref) != nullptr) classify(*ref);
}

void nv_flow_ref_set_classified_family(nv_flow **ref, uint16_t base_app, uint16_t app) {
    nv_flow_ref_set_base_and_app(ref, base_app, app);
    if (flow_of(ref) != nullptr) classify(*ref);
}

void nv_flow_ref_set_classified_inline(nv_flow *flow, uint16_t app) {
    nv_flow_ref_set_classified(&flow, app);
}

void nv_flow_ref_set_hostname(nv_flow **ref, const char *text, uint32_t length) {
    nv_flow *flow = flow_of(ref);
    if (flow == nullptr || (text == nullptr && length != 0)) return;
    if (length > kHostnameKeep) {
        text += length - kHostnameKeep;
        length = kHostnameKeep;
        /* A tail that starts inside a character starts at the next one. */
        for (int dropped = 0; dropped < 3 && length > 0 && (static_cast<uint8_t>(*text) & 0xC0) == 0x80; dropped++) {
            text++;
            length--;
        }
    }
    if (std::strlen(flow->hostname) == length && std::memcmp(flow->hostname, text, length) == 0) return;
    std::memcpy(flow->hostname, text, length);
    flow->hostname[length] = '\0';
    flow_buffers_replace_hostname(flow, text, length);
    flow->hostname_write_seq = flow->hostname_write_seq == UINT32_MAX ? 1 : flow->hostname_write_seq + 1;
}

void nv_flow_ref_set_matched_signature(nv_flow **ref, const char *text, uint32_t length) {
    nv_flow *flow = flow_of(ref);
    if (flow == nullptr || (text == nullptr && length != 0)) return;
    if (length > NV_FLOW_SIGNATURE_BYTES - 1) length = NV_FLOW_SIGNATURE_BYTES - 1;
    std::memcpy(flow->matched_signature, text, length);
    flow->matched_signature[length] = '\0';
}

void nv_flow_ref_set_action(nv_flow **ref, uint8_t action) {
    nv_flow *flow = flow_of(ref);
    if (flow == nullptr) return;
    if (action == NV_FLOW_ACTION_BLOCK) {
        flow->action = action;
        return;
    }
    if (flow->action == NV_FLOW_ACTION_BLOCK) return;
    if (action == NV_FLOW_ACTION_ALLOW && flow->action != NV_FLOW_ACTION_NONE) return;
    flow->action = action;
}

void nv_flow_ref_set_type(nv_flow **ref, uint8_t type) {
    if (flow_of(ref) != nullptr) (*ref)->type = type;
}

void nv_flow_ref_set_policy_evaluated(nv_flow **ref, int flag) {
    nv_flow *flow = flow_of(ref);
    if (flow == nullptr) return;
    if (flag != 0)
        flow->direction_flags |= NV_FLOW_DIR_POLICY_EVALUATED;
    else
        flow->direction_flags &= static_cast<uint8_t>(~NV_FLOW_DIR_POLICY_EVALUATED);
}

void nv_flow_ref_set_client_metadata_final(nv_flow **ref) {
    if (flow_of(ref) != nullptr) (*ref)->direction_flags |= NV_FLOW_DIR_CLIENT_META_FINAL;
}

void nv_flow_ref_confirm_client_direction(nv_flow **ref, int client_is_dst) {
    nv_flow_confirm_client_direction(flow_of(ref), client_is_dst);
}

void nv_flow_ref_adopt_classifier_generation(nv_flow **ref, uint32_t generation) {
    nv_flow *flow = flow_of(ref);
    if (flow == nullptr || flow->classifier_generation == generation) return;
    std::memset(flow->classifiers, 0, sizeof flow->classifiers);
    std::memset(flow->scores, 0, sizeof flow->scores);
    flow->classifier_generation = generation;
}

void nv_flow_ref_set_classifier(nv_flow **ref, uint32_t index, uint16_t value) {
    nv_flow *flow = flow_of(ref);
    if (flow == nullptr || index >= NV_FLOW_CLASSIFIERS || value > 256) return;
    flow->classifiers[index] = value;
}

void nv_flow_ref_set_score(nv_flow **ref, uint32_t index, uint8_t score, uint8_t level) {
    nv_flow *flow = flow_of(ref);
    if (flow == nullptr || index >= NV_FLOW_SCORES || score > 10 || level > 8) return;
    flow->scores[index] = {score, score == 0 ? uint8_t{0} : level};
}

namespace {

/* Expiry tiers are chosen only for flows that have not begun closing. */
bool tier_open(const nv_flow *flow) {
    return (flow->state_flags & (NV_FLOW_STATE_FIN | NV_FLOW_STATE_RST)) == 0 &&
           flow->requested_tier != NV_FLOW_TIER_CLOSED && flow->tier != NV_FLOW_TIER_CLOSED;
}

} /* namespace */

void nv_flow_ref_set_long_lived(nv_flow **ref) {
    nv_flow *flow = flow_of(ref);
    if (flow != nullptr && tier_open(flow)) flow->requested_tier = NV_FLOW_TIER_LONG_LIVED;
}

void nv_flow_ref_clear_long_lived(nv_flow **ref) {
    nv_flow *flow = flow_of(ref);
    if (flow != nullptr && tier_open(flow)) flow->requested_tier = NV_FLOW_TIER_IDLE;
}
