#pragma once

/* Per-flow state of pooled plug-ins, shared by the stage dispatches and event delivery. */

#include <cstdint>

struct nv_flow;
struct nv_plugin_entry;

/* The entry's state for flow: the slot's value, created with flow_alloc on a packet worker
 * when empty and allocate is set (one winner when two workers race). Null without a slot. */
void *runtime_pooled_flow_state(nv_plugin_entry *entry, nv_flow *flow, bool allocate);

/* The built-in L4 fallback classifier's descriptor. */
extern const struct nv_plugin g_runtime_l4_classifier;

/* Packet thresholds of the classification rules; activation replaces them from the
 * configuration. */
extern uint32_t g_runtime_classify_unidentified_limit;
extern uint32_t g_runtime_classify_partial_limit;

/* Explicit-atomic plug-ins. Opens a flow-state reference scope of kind for entry's slot on
 * flow; false when the flow, the slot or the scope is not available. */
struct nv_flow_state_ref;
bool runtime_explicit_state_open(nv_plugin_entry *entry, nv_flow *flow, uint16_t kind, uint16_t worker,
                                 nv_flow_state_ref *ref);
/* Closes the scope; a plug-in that broke its rules ends the process. */
void runtime_explicit_state_close(const nv_plugin_entry *entry, const nv_flow_state_ref *ref);
/* Hands the state to flow_free through a FLOW_FREE reference; the slot must end up empty. */
void runtime_explicit_state_free(nv_plugin_entry *entry, nv_flow *flow);
