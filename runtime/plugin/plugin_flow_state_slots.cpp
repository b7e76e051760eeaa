/*
 * The 16 per-flow state slots: handed out in order to the plug-ins that keep per-flow state.
 * Only the most recent one can be given back (a failed activation returns the slot it just
 * took); activation and clean-up run on one thread.
 */
#include "base/log_line.h"
#include "nv/nv_plugin_loader.h"

namespace {
uint32_t g_runtime_next_flow_state_slot = 0;
}

int nv_plugin_reserve_flow_state_slot(uint32_t *slot) {
    if (slot == nullptr || g_runtime_next_flow_state_slot >= NV_PLUGIN_FLOW_STATE_SLOTS) return -1;
    *slot = g_runtime_next_flow_state_slot++;
    return 0;
}

void nv_plugin_release_flow_state_slot(uint32_t slot) {
    if (g_runtime_next_flow_state_slot != 0 && slot + 1 == g_runtime_next_flow_state_slot) {
        g_runtime_next_flow_state_slot--;
        return;
    }
    NV_LOG_WARNING("engine", "nv_plugin_release_flow_state_slot: slot %u released out-of-order (next=%u); slot not reclaimed",
                   slot, g_runtime_next_flow_state_slot);
}

void nv_plugin_reset_flow_state_slots(void) { g_runtime_next_flow_state_slot = 0; }
