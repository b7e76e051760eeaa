/*
 * Verdicts on flows: which verdict may replace which, the digest that tells a repeated
 * verdict from a changed one, publication to flow_verdict listeners, and the count of
 * verdicts that reached no enforcer on paths where the engine itself cannot act on them.
 */
#include <atomic>
#include <cstring>

#include "base/log_line.h"
#include "nv/nv_event.h"
#include "nv/nv_flow.h"
#include "nv/nv_flow_ref.h"

namespace {

std::atomic<int> g_verdicts_need_enforcer{0};
std::atomic<uint64_t> g_unenforced_verdicts{0};
std::atomic<bool> g_unenforced_warning_written{false};

constexpr uint64_t kFnvOffset = 0xCBF29CE484222325ull, kFnvPrime = 0x100000001B3ull;

void fnv(uint64_t &hash, const void *data, size_t length) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < length; i++) hash = (hash ^ bytes[i]) * kFnvPrime;
}

void fnv_le(uint64_t &hash, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) {
        const uint8_t b = static_cast<uint8_t>(value >> (8 * i));
        fnv(hash, &b, 1);
    }
}

nv_flow_verdict normalised(const nv_flow_verdict &v) {
    nv_flow_verdict n = v;
    if (n.kind != NV_VERDICT_SHAPE) {
        n.shape_rate = n.shape_burst = 0;
        n.shape_ceiling = 0;
        n.params = nullptr;
        n.params_len = 0;
        if (n.kind == NV_VERDICT_ALLOW) n.key = 0;
    }
    if (n.rule == nullptr) n.rule_len = 0;
    if (n.policy == nullptr) n.policy_len = 0;
    if (n.reason == nullptr) n.reason_len = 0;
    if (n.params == nullptr || n.params_len == 0) {
        n.params = nullptr;
        n.params_len = 0;
    }
    return n;
}

} /* namespace */

uint64_t nv_flow_verdict_digest(const nv_flow_verdict *verdict) {
    uint64_t hash = kFnvOffset;
    if (verdict == nullptr) return hash;
    fnv_le(hash, verdict->shape_rate, 4);
    fnv_le(hash, verdict->shape_burst, 4);
    fnv_le(hash, verdict->shape_ceiling, 8);
    const uint16_t length = verdict->params != nullptr ? verdict->params_len : 0;
    fnv_le(hash, length, 2);
    if (length != 0) fnv(hash, verdict->params, length);
    return hash;
}

int nv_flow_ref_set_verdict(nv_flow **ref, const nv_flow_verdict *verdict) {
    nv_flow *flow = ref != nullptr ? *ref : nullptr;
    if (flow == nullptr || verdict == nullptr) return 0;
    const bool blocked = flow->verdict_action == NV_VERDICT_BLOCK || flow->action == NV_FLOW_ACTION_BLOCK;
    switch (verdict->kind) {
    case NV_VERDICT_ALLOW:
        if (blocked) return 0;
        if (flow->verdict_action != NV_VERDICT_SHAPE) return 1;
        if (flow->action == NV_FLOW_ACTION_SHAPE) flow->action = NV_FLOW_ACTION_ALLOW;
        break;
    case NV_VERDICT_BLOCK: flow->action = NV_FLOW_ACTION_BLOCK; break;
    case NV_VERDICT_SHAPE:
        if (blocked) return 0;
        flow->action = NV_FLOW_ACTION_SHAPE;
        break;
    default: return 0;
    }
    const nv_flow_verdict n = normalised(*verdict);
    if (flow->verdict_action == n.kind && flow->verdict_key == n.key && flow->verdict_digest == nv_flow_verdict_digest(&n))
        return 1;
    nv_runtime_flow_verdict_publish(flow, &n);
    return 1;
}

uint32_t nv_runtime_flow_verdict_publish(nv_flow *flow, const nv_flow_verdict *verdict) {
    if (flow == nullptr || verdict == nullptr) return 0;
    flow->verdict_action = verdict->kind;
    flow->verdict_key = verdict->key;
    flow->verdict_digest = nv_flow_verdict_digest(verdict);
    const uint32_t routes =
        nv_event_fire(NV_EVENT_FLOW_VERDICT, flow, flow->direction_flags & NV_FLOW_DIR_CLIENT_IS_DST, verdict);
    if (routes == 0 && verdict->kind != NV_VERDICT_ALLOW && g_verdicts_need_enforcer.load() == 1)
        g_unenforced_verdicts.fetch_add(1);
    return routes;
}

void nv_event_set_verdicts_need_enforcer(int value) { g_verdicts_need_enforcer.store(value); }

uint64_t nv_event_unenforced_verdicts_total(void) { return g_unenforced_verdicts.load(); }

void nv_event_report_unenforced_verdicts(void) {
    if (g_unenforced_verdicts.load() == 0 || g_unenforced_warning_written.exchange(true)) return;
    NV_LOG_WARNING("engine",
                   "policy verdicts are not enforced on the libpcap path (mirror or replay): no flow_verdict enforcer "
                   "module loaded; counting them in unenforced_verdicts_total");
}
