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
