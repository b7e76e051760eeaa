/* Scopes of flow-state references: one per thread, opened around one hook call. */
#include <atomic>
#include <cstring>

#include "nv/nv_flow_state_ref.h"
#include "nv/nv_plugin_runtime.h"

namespace {

struct flow_state_ref_scope {
    bool active;
    bool violation;
    bool exchanged;
    void **slot;
    nv_flow_state_ref ref;
};

thread_local flow_state_ref_scope g_flow_state_ref_scope;

bool valid_pair(uint16_t kind, uint16_t worker) {
    switch (kind) {
    case NV_FLOW_STATE_REF_PACKET: return worker < NV_RUNTIME_WORKER_READERS;
    case NV_FLOW_STATE_REF_FLOW_END: return worker < NV_RUNTIME_WORKER_READERS || worker == NV_FLOW_STATE_REF_NO_WORKER;
    case NV_FLOW_STATE_REF_FLOW_FREE: return worker == NV_FLOW_STATE_REF_NO_WORKER;
    default: return false;
    }
}

bool matches(const nv_flow_state_ref *ref) {
    const flow_state_ref_scope &scope = g_flow_state_ref_scope;
    return ref != nullptr && scope.active && ref->token == scope.ref.token && ref->flow_index == scope.ref.flow_index &&
           ref->kind == scope.ref.kind && ref->worker == scope.ref.worker &&
           ref->token == uint64_t{ref->flow_index} + 1 && valid_pair(ref->kind, ref->worker);
}

/* While the state is being released, any access through another reference is a violation. */
void check_free_scope(const nv_flow_state_ref *ref) {
    flow_state_ref_scope &scope = g_flow_state_ref_scope;
    if (scope.active && scope.ref.kind == NV_FLOW_STATE_REF_FLOW_FREE && !matches(ref)) scope.violation = true;
}

} /* namespace */

int nv_runtime_flow_state_ref_begin(void **slot, uint32_t flow_index, uint16_t kind, uint16_t worker,
                                    nv_flow_state_ref *out) {
    flow_state_ref_scope &scope = g_flow_state_ref_scope;
    if (flow_index == UINT32_MAX || slot == nullptr || out == nullptr || !valid_pair(kind, worker) || scope.active)
        return 0;
    *out = {uint64_t{flow_index} + 1, flow_index, kind, worker};
    scope = {true, false, false, slot, *out};
    return 1;
}

int nv_runtime_flow_state_ref_end(const nv_flow_state_ref *ref) {
    flow_state_ref_scope &scope = g_flow_state_ref_scope;
    if (!scope.active) return 0;
    bool kept;
    if (scope.ref.kind == NV_FLOW_STATE_REF_FLOW_FREE)
        kept = matches(ref) && !scope.violation && scope.exchanged;
    else
        kept = !scope.violation && !scope.exchanged;
    scope = {};
    return kept ? 1 : 0;
}

void *nv_plugin_flow_state_load_acquire(const nv_flow_state_ref *ref) {
    check_free_scope(ref);
    flow_state_ref_scope &scope = g_flow_state_ref_scope;
    if (!matches(ref)) return nullptr;
    if (ref->kind == NV_FLOW_STATE_REF_FLOW_FREE) {
        scope.violation = true;
        return nullptr;
    }
    return std::atomic_ref<void *>(*scope.slot).load(std::memory_order_acquire);
}

bool nv_plugin_flow_state_compare_exchange_from_null(const nv_flow_state_ref *ref, void *state, void **previous) {
    check_free_scope(ref);
    if (previous != nullptr) *previous = nullptr;
    if (!matches(ref) || ref->kind != NV_FLOW_STATE_REF_PACKET || state == nullptr || previous == nullptr) return false;
    void *expected = nullptr;
    if (std::atomic_ref<void *>(*g_flow_state_ref_scope.slot)
            .compare_exchange_strong(expected, state, std::memory_order_acq_rel, std::memory_order_acquire))
        return true;
    *previous = expected;
    return false;
}

void *nv_plugin_flow_state_exchange_to_null(const nv_flow_state_ref *ref) {
    check_free_scope(ref);
    flow_state_ref_scope &scope = g_flow_state_ref_scope;
    if (!matches(ref) || ref->kind != NV_FLOW_STATE_REF_FLOW_FREE) return nullptr;
    if (scope.exchanged) {
        scope.violation = true;
        return nullptr;
    }
    scope.exchanged = true;
    return std::atomic_ref<void *>(*scope.slot).exchange(nullptr, std::memory_order_acq_rel);
}
