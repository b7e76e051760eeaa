/*
 * Quiescing process state before the flow table is flushed, and the runtime clean-up that
 * undoes discovery and activation newest first. Before any plug-in is unloaded a final empty
 * image goes out with a grace period, so no reader can still hold one that names it.
 */
#include <sched.h>

#include <cstring>
#include <mutex>

#include "dispatch_image.h"
#include "nv/nv_engine_control.h"
#include "nv/nv_event.h"
#include "nv/nv_field_catalog.h"
#include "nv/nv_live.h"
#include "nv/nv_plugin_dispatch.h"
#include "nv/nv_reclaim.h"
#include "plugin/plugin_host.h"
#include "plugin/plugin_registry.h"
#include "runtime_context.h"
#include "rules/net_rules_owner.h"
#include "nv/nv_prom.h"
#include "plugin/runtime_telemetry_start.h"
#include "runtime_readers.h"

namespace {

constexpr uint32_t kInflightChecksPerYield = 1023;

void wait_for_control_commands() {
    uint32_t checks = 0;
    while (g_runtime_control_callbacks_inflight.load() != 0)
        if (++checks >= kInflightChecksPerYield) {
            sched_yield();
            checks = 0;
        }
}

void publish_final_empty_image() {
    std::lock_guard<std::mutex> hold(g_runtime_publisher_lock);
    const uint32_t inactive = g_active_runtime_snapshot_idx.load() ^ 1u;
    if (!g_runtime_snapshot_reusable[inactive].load())
        runtime_contract_violation(nullptr, "final dispatch image retire token is incomplete");
    nv_runtime_snapshot *image = &g_runtime_snapshots[inactive];
    const nv_runtime_snapshot *active = g_active_runtime_snapshot.load();
    std::memset(image, 0, sizeof *image);
    image->generation = active != nullptr ? active->generation + 1 : 1;
    g_runtime_snapshot_reusable[inactive].store(false);
    g_active_runtime_snapshot.store(image);
    g_active_runtime_snapshot_idx.store(inactive);
    runtime_grace_period();
    g_runtime_snapshot_reusable[inactive ^ 1u].store(true);
}

} /* namespace */

void nv_plugin_runtime_quiesce_process_state(void) {
    for (uint32_t i = g_runtime_process_success_count; i-- > 0;) {
        nv_plugin_entry *entry = g_runtime_process_success[i];
        if (!entry->process_state_ready || entry->process_state_quiesced) continue;
        nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(entry);
        entry->descriptor->process_state_quiesce();
        nv_runtime_restore_current_plugin(previous);
        entry->process_state_quiesced = 1;
    }
}

void nv_plugin_runtime_cleanup(void) {
    nv_live_unbind(g_runtime_flow_table.load());
    nv_plugin_runtime_engine_control_admission_close();
    g_runtime_control_admission_open.store(false);
    if (g_runtime_nonworker_readers_registered.load() && g_active_runtime_snapshot.load() != nullptr) {
        nv_plugin_runtime_control_begin();
        nv_plugin_runtime_control_end();
    }
    wait_for_control_commands();
    nv_plugin_runtime_quiesce_process_state();
    nv_reclaim_queue_close_admission_and_drain();
    if (nv_reclaim_queue_depth() != 0)
        runtime_contract_violation(nullptr, "deferred flow-free queue did not drain before cleanup");
    runtime_readers_check_quiet();
    while (g_runtime_prometheus_success_count > 0) {
        nv_plugin_entry *entry = g_runtime_prometheus_success[--g_runtime_prometheus_success_count];
        nv_runtime_unregister_prometheus_emit_cb(entry->id);
        entry->prometheus_registered = 0;
    }
    runtime_telemetry_forget();
    if (g_runtime_first_image_published.load()) publish_final_empty_image();
    for (uint32_t slot = 0; slot < g_runtime_registry_count; slot++)
        if (g_runtime_registry[slot].descriptor != nullptr)
            nv_net_rules_owner_set_enabled_internal(g_runtime_registry[slot].id, 0);
    {
        std::lock_guard<std::mutex> lock(g_runtime_thread_lifecycle_lock);
        runtime_thread_success_unwind_locked();
    }
    runtime_global_success_unwind(0);
    while (g_runtime_process_success_count > 0) {
        nv_plugin_entry *entry = g_runtime_process_success[--g_runtime_process_success_count];
        if (!entry->process_state_ready) continue;
        nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(entry);
        entry->descriptor->process_state_cleanup();
        nv_runtime_restore_current_plugin(previous);
        entry->process_state_ready = entry->process_state_quiesced = 0;
    }
    while (g_runtime_catalog_success_count > 0) {
        nv_plugin_entry *entry = g_runtime_catalog_success[--g_runtime_catalog_success_count];
        nv_runtime_unregister_field_catalog(*reinterpret_cast<const char *const *>(entry->descriptor->field_catalog));
        entry->catalog_registered = 0;
    }
    nv_plugin_unload_all();
    runtime_forget_host_state();
    g_runtime_flow_table.store(nullptr);
    g_runtime_discovered.store(false);
    g_runtime_activated.store(false);
    runtime_release_app_registry_control_slot();
}
