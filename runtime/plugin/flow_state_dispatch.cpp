/*
 * Hook calls of plug-ins in explicit-atomic flow-state mode: each call runs inside a
 * flow-state reference scope, and a plug-in that leaves the scope's rules broken ends the
 * process, since its state could otherwise outlive the flow or be freed twice.
 */
#include <atomic>
#include <cstdlib>

#include "base/log_line.h"
#include "nv/nv_flow.h"
#include "nv/nv_flow_state_ref.h"
#include "nv/nv_plugin.h"
#include "nv/nv_plugin_loader.h"
#include "nv/nv_plugin_runtime.h"
#include "plugin/plugin_host.h"
#include "plugin/stage_dispatch.h"
#include "runtime_seams.h"

namespace {

const char *entry_name(const nv_plugin_entry *entry) {
    const char *id = runtime_entry_id(entry);
    return id != nullptr && id[0] != '\0' ? id : "<unknown>";
}

[[noreturn]] void broke_contract(const nv_plugin_entry *entry, const char *kind) {
    NV_LOG_ERR("engine", "Plugin %s violated explicit %s state-reference contract", entry_name(entry), kind);
    std::abort();
}

} /* namespace */

bool runtime_explicit_state_open(nv_plugin_entry *entry, nv_flow *flow, uint16_t kind, uint16_t worker,
                                 nv_flow_state_ref *ref) {
    uint32_t index = UINT32_MAX;
    nv_flow_table *table = g_runtime_flow_table.load();
    if (!entry->has_flow_state_slot || entry->flow_state_slot >= NV_FLOW_PLUGIN_STATE_SLOTS || table == nullptr ||
        nv_flow_table_entry_index(table, flow, &index) != 1)
        return false;
    return nv_runtime_flow_state_ref_begin(&flow->plugin_state[entry->flow_state_slot], index, kind, worker, ref) == 1;
}

void runtime_explicit_state_close(const nv_plugin_entry *entry, const nv_flow_state_ref *ref) {
    if (nv_runtime_flow_state_ref_end(ref) == 1) return;
    broke_contract(entry, ref->kind == NV_FLOW_STATE_REF_PACKET     ? "PACKET"
                          : ref->kind == NV_FLOW_STATE_REF_FLOW_END ? "FLOW_END"
                                                                    : "FLOW_FREE");
}

void runtime_explicit_state_free(nv_plugin_entry *entry, nv_flow *flow) {
    nv_flow_state_ref ref{};
    if (!runtime_explicit_state_open(entry, flow, NV_FLOW_STATE_REF_FLOW_FREE, NV_FLOW_STATE_REF_NO_WORKER, &ref)) {
        NV_LOG_ERR("engine", "Plugin %s: failed to construct explicit FLOW_FREE reference", entry_name(entry));
        std::abort();
    }
    nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(entry);
    entry->descriptor->flow_free(&ref);
    nv_runtime_restore_current_plugin(previous);
    runtime_explicit_state_close(entry, &ref);
    if (std::atomic_ref<void *>(flow->plugin_state[entry->flow_state_slot]).load(std::memory_order_acquire) != nullptr) {
        NV_LOG_ERR("engine", "Plugin %s: explicit FLOW_FREE left its atomic slot nonnull", entry_name(entry));
        std::abort();
    }
}
