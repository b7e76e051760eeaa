/*
 * Activation: the flow table is bound, per-flow state slots are handed out in id order,
 * process state is created, and the configured plug-ins are switched on in dependency order.
 * The image built at the end goes out with the first publication of the running runtime.
 */
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/log_line.h"
#include "dispatch_image.h"
#include "nv/nv_app_registry.h"
#include "nv/nv_config.h"
#include "nv/nv_flow.h"
#include "nv/nv_live.h"
#include "nv/nv_plugin_dispatch.h"
#include "nv/nv_plugin_host.h"
#include "nv/nv_running_config.h"
#include "plugin/plugin_host.h"
#include "plugin/plugin_registry.h"
#include "plugin/stage_dispatch.h"
#include "runtime_context.h"
#include "runtime_readers.h"
#include "runtime_seams.h"

namespace {

bool assign_flow_state_slots(nv_plugin_entry **sorted, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        nv_plugin_entry *entry = sorted[i];
        if (entry->has_flow_state_slot || !nv_plugin_entry_needs_flow_state(entry)) continue;
        uint32_t slot = 0;
        if (nv_plugin_reserve_flow_state_slot(&slot) != 0) {
            NV_LOG_ERR("engine", "Plugin %s requires per-flow state but exceeds unified slot capacity=%u", entry->id,
                       NV_PLUGIN_FLOW_STATE_SLOTS);
            return false;
        }
        entry->flow_state_slot = slot;
        entry->has_flow_state_slot = 1;
    }
    return true;
}

void undo_process_state() {
    for (uint32_t i = g_runtime_process_success_count; i-- > 0;) {
        nv_plugin_entry *entry = g_runtime_process_success[i];
        if (entry->process_state_quiesced) continue;
        entry->descriptor->process_state_quiesce();
        entry->process_state_quiesced = 1;
    }
    while (g_runtime_process_success_count > 0) {
        nv_plugin_entry *entry = g_runtime_process_success[--g_runtime_process_success_count];
        entry->descriptor->process_state_cleanup();
        entry->process_state_ready = entry->process_state_quiesced = 0;
    }
}

bool init_process_state(nv_plugin_entry **sorted, uint32_t count, uint32_t capacity) {
    for (uint32_t i = 0; i < count; i++) {
        nv_plugin_entry *entry = sorted[i];
        const nv_plugin *d = entry->descriptor;
        if (d->process_state_init == nullptr) continue;
        char *config = nv_running_config_plugin_config_json(entry->id);
        if (config == nullptr) {
            NV_LOG_ERR("engine", "Plugin %s has no resolved config for process-state initialization", entry->id);
            undo_process_state();
            return false;
        }
        int result = runtime_validate_generic_process_config(entry, config);
        if (result == 0) {
            nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(entry);
            result = d->process_state_init(config, capacity);
            nv_runtime_restore_current_plugin(previous);
        }
        std::free(config);
        if (result != 0) {
            NV_LOG_ERR("engine", "Plugin %s process_state_init failed", entry->id);
            undo_process_state();
            return false;
        }
        entry->process_state_ready = 1;
        g_runtime_process_success[g_runtime_process_success_count++] = entry;
    }
    return true;
}

void activation_failed() {
    nv_plugin_runtime_cleanup();
    runtime_release_app_registry_control_slot();
    if (g_runtime_app_registry_started_here) nv_app_registry_shutdown();
    g_runtime_app_registry_started_here = false;
}

bool activate(nv_flow_table *table) {
    const nv_config *config = nv_config_get();
    if (config != nullptr && config->unidentified_packet_limit != 0 && config->partial_packet_limit != 0) {
        g_runtime_classify_unidentified_limit = config->unidentified_packet_limit;
        g_runtime_classify_partial_limit = config->partial_packet_limit;
    }
    nv_flow_table *bound = g_runtime_flow_table.load();
    const uint32_t capacity = table != nullptr ? nv_flow_table_capacity(table) : 0;
    if (table == nullptr || (bound != nullptr && bound != table) || nv_live_bind(table) != 0) {
        NV_LOG_ERR("engine", "Plugin runtime requires an initialized flow table");
        return false;
    }
    if (capacity == 0) {
        NV_LOG_ERR("engine", "Plugin process-state initialization requires a nonempty flow table");
        return false;
    }
    g_runtime_flow_table.store(table);

    nv_plugin_entry *sorted[NV_PLUGIN_REGISTRY_CAPACITY];
    const uint32_t count = runtime_entries_by_id(sorted);
    if (!assign_flow_state_slots(sorted, count) || !init_process_state(sorted, count, capacity)) return false;
    g_runtime_process_state_ready = true;
    g_runtime_registry_high_water = g_runtime_registry_count;

    nv_plugin_entry *l4 = nv_plugin_find("l4_classifier");
    if (l4 == nullptr || runtime_activate_entry(l4, nullptr, false) != 0) return false;
    char error[256] = "";
    if (nv_plugin_reconcile_running_config(error, sizeof error) != 0) {
        NV_LOG_ERR("engine", "%s", error);
        return false;
    }
    std::lock_guard<std::mutex> hold(g_runtime_publisher_lock);
    nv_runtime_snapshot *image = runtime_inactive_image_locked();
    if (image == nullptr || runtime_build_dispatch_image_locked(image, nullptr, 0) != 0) return false;
    if (!g_runtime_startup_builders_pending.load()) runtime_publish_dispatch_image_locked(image);
    return true;
}

} /* namespace */

int nv_plugin_runtime_activate_with_flow_table(nv_flow_table *table) {
    if (!activate(table)) {
        activation_failed();
        return -1;
    }
    g_runtime_activated.store(true);
    g_runtime_app_registry_started_here = false;
    return 0;
}

int nv_plugin_runtime_init_from_json(const void *ignored, nv_flow_table *table) {
    (void)ignored;
    if (nv_plugin_runtime_discover_from_json() != 0) return -1;
    return nv_plugin_runtime_activate_with_flow_table(table);
}

int nv_plugin_runtime_bind_flow_table(nv_flow_table *table) {
    if (table == nullptr || nv_flow_table_capacity(table) == 0) return -1;
    nv_flow_table *expected = nullptr;
    if (!g_runtime_flow_table.compare_exchange_strong(expected, table)) return expected == table ? 0 : -1;
    if (nv_live_bind(table) != 0) {
        g_runtime_flow_table.store(nullptr);
        return -1;
    }
    return 0;
}

int nv_plugin_runtime_unbind_flow_table(nv_flow_table *table) {
    if (table == nullptr || g_runtime_flow_table.load() != table || g_runtime_process_state_ready ||
        g_runtime_registry_count != 0)
        return -1;
    g_runtime_flow_table.store(nullptr);
    nv_live_unbind(table);
    return 0;
}

bool runtime_flow_table_bound() { return g_runtime_flow_table.load() != nullptr; }
