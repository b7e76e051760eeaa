/* Activation of a loaded plug-in (its global_init) and the plug-in lifecycle log lines. */
#include <cstring>

#include "base/log_line.h"
#include "nv/nv_plugin_loader.h"
#include "nv/nv_plugin_runtime.h"

namespace {

void log_lifecycle(const char *verb, const char *id, const char *stage, const char *version, const char *so_path) {
    char component[NV_PLUGIN_ID_MAX + 1] = "plugin";
    if (id != nullptr && id[0] != '\0') {
        const size_t n = strnlen(id, NV_PLUGIN_ID_MAX);
        for (size_t i = 0; i < n; i++) component[i] = id[i] == '-' ? '_' : id[i];
        component[n] = '\0';
    }
    if (stage == nullptr || stage[0] == '\0') stage = "plugin";
    if (version == nullptr || version[0] == '\0') version = "unknown";
    if (so_path != nullptr && so_path[0] != '\0')
        NV_LOG_INFO(component, "%s %s v%s from %s", verb, stage, version, so_path);
    else
        NV_LOG_INFO(component, "%s %s v%s", verb, stage, version);
}

} /* namespace */

void nv_plugin_log_loaded(const char *id, const char *stage, const char *version, const char *so_path) {
    log_lifecycle("Loaded", id, stage, version, so_path);
}

void nv_plugin_log_unloading(const char *id, const char *stage, const char *version, const char *so_path) {
    log_lifecycle("Unloading", id, stage, version, so_path);
}

int nv_plugin_activate(nv_plugin_entry *entry, const char *config_json) {
    if (entry == nullptr || entry->descriptor == nullptr) return -1;
    const nv_plugin *descriptor = entry->descriptor;
    if (nv_plugin_validate_descriptor(descriptor, entry->so_path) != 0) return -1;
    const char *stage = nv_plugin_descriptor_main_stage(descriptor);
    const char *id = entry->id[0] != '\0' ? entry->id : "plugin";

    bool reserved_here = false;
    if (nv_plugin_descriptor_needs_flow_state(descriptor) && !entry->has_flow_state_slot) {
        uint32_t slot = 0;
        if (nv_plugin_reserve_flow_state_slot(&slot) != 0) {
            NV_LOG_ERR("engine", "%s plugin %s requires per-flow state but exceeds unified slot capacity=%u", stage, id,
                       NV_PLUGIN_FLOW_STATE_SLOTS);
            return -1;
        }
        entry->flow_state_slot = slot;
        entry->has_flow_state_slot = 1;
        reserved_here = true;
    }
    if (descriptor->global_init != nullptr) {
        nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(entry);
        nv_plugin_runtime_global_init_scope_begin(entry);
        const int result = descriptor->global_init(config_json);
        nv_plugin_runtime_global_init_scope_end(entry);
        nv_runtime_restore_current_plugin(previous);
        if (result != 0) {
            if (reserved_here) {
                nv_plugin_release_flow_state_slot(entry->flow_state_slot);
                entry->flow_state_slot = 0;
                entry->has_flow_state_slot = 0;
            }
            NV_LOG_ERR("engine", "Plugin %s global_init failed", id);
            return -1;
        }
    }
    entry->enabled = 1;
    entry->initialized = 1;
    nv_plugin_log_loaded(entry->id, stage, nv_plugin_entry_version(entry), entry->so_path);
    return 0;
}
