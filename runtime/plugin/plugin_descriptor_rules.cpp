/*
 * The rules a plug-in descriptor must meet before any of its hooks is called, and the small
 * readings of a descriptor the runtime takes (main stage, flow state, version text).
 */
#include "plugin/plugin_descriptor_rules.h"

#include <cstring>

#include "base/log_line.h"
#include "nv/nv_plugin_loader.h"

namespace {

const char *label_or_default(const char *label) { return label != nullptr ? label : "<plugin>"; }

bool all_process_hooks(const nv_plugin *d) {
    return d->process_state_init != nullptr && d->process_state_quiesce != nullptr &&
           d->process_state_cleanup != nullptr && d->process_state_validate_config != nullptr;
}

bool any_process_hook(const nv_plugin *d) {
    return d->process_state_init != nullptr || d->process_state_quiesce != nullptr ||
           d->process_state_cleanup != nullptr || d->process_state_validate_config != nullptr;
}

int check_flow_state(const nv_plugin *d, const char *label) {
    if (d->flow_state_mode == NV_PLUGIN_FLOW_STATE_EXPLICIT_ATOMIC) {
        if (!all_process_hooks(d) || d->flow_free == nullptr || d->flow_alloc != nullptr ||
            d->classify.handle != nullptr || d->non_ip.handle != nullptr || d->event.handle != nullptr) {
            NV_LOG_ERR("engine", "Plugin %s has invalid explicit-atomic flow-state contract", label);
            return -1;
        }
        return 0;
    }
    if (d->flow_state_mode != NV_PLUGIN_FLOW_STATE_GENERIC) {
        NV_LOG_ERR("engine", "Plugin %s has unknown flow_state_mode=%u", label, d->flow_state_mode);
        return -1;
    }
    if ((d->flow_alloc != nullptr) != (d->flow_free != nullptr)) {
        NV_LOG_ERR("engine", "Plugin %s must provide both flow_alloc and flow_free", d->id);
        return -1;
    }
    if ((d->flow_alloc != nullptr || any_process_hook(d)) && !(d->flow_alloc != nullptr && all_process_hooks(d))) {
        NV_LOG_ERR("engine",
                   "Plugin %s: pooled generic flow state requires all process-state hooks and flow_alloc/flow_free",
                   label);
        return -1;
    }
    return 0;
}

int check_prometheus(const nv_plugin *d, const char *label) {
    if (d->prometheus_emit != nullptr) {
        if (d->prometheus_scope > NV_PLUGIN_PROMETHEUS_PROCESS_STATE) {
            NV_LOG_ERR("engine", "Plugin %s has unknown Prometheus scope=%u", label, d->prometheus_scope);
            return -1;
        }
        if (d->prometheus_scope == NV_PLUGIN_PROMETHEUS_PROCESS_STATE && d->process_state_init == nullptr) {
            NV_LOG_ERR("engine", "Plugin %s uses process-state Prometheus scope without process state", label);
            return -1;
        }
        return 0;
    }
    if (d->prometheus_metadata != nullptr || d->prometheus_scope != 0) {
        NV_LOG_ERR("engine", "Plugin %s has invalid empty Prometheus metadata", label);
        return -1;
    }
    return 0;
}

bool has_any_stage(const nv_plugin *d) {
    return d->classify.handle != nullptr || d->packet.handle != nullptr || d->non_ip.handle != nullptr ||
           d->event.handle != nullptr || d->flow_end != nullptr || d->periodic != nullptr ||
           d->telemetry_init != nullptr || d->get_stats != nullptr || d->prometheus_emit != nullptr;
}

} /* namespace */

int plugin_descriptor_version_check(const nv_plugin *descriptor, size_t size, const char *label) {
    label = label_or_default(label);
    if (descriptor == nullptr) {
        NV_LOG_ERR("engine", "Plugin %s missing nv_plugin", label);
        return -1;
    }
    if (size < 8) {
        NV_LOG_ERR("engine", "Plugin %s nv_plugin descriptor is smaller than %zu bytes", label, size_t{8});
        return -1;
    }
    if (descriptor->sdk_version != NV_PLUGIN_SDK_VERSION) {
        NV_LOG_ERR("engine", "Plugin %s SDK version mismatch: got %u expected %u", label, descriptor->sdk_version,
                   NV_PLUGIN_SDK_VERSION);
        return -1;
    }
    if (descriptor->abi_version != NV_PLUGIN_ABI_VERSION) {
        NV_LOG_ERR("engine", "Plugin %s ABI mismatch: got %u expected %u", label, descriptor->abi_version,
                   NV_PLUGIN_ABI_VERSION);
        return -1;
    }
    return 0;
}

int nv_plugin_validate_descriptor(const nv_plugin *d, const char *label) {
    label = label_or_default(label);
    if (plugin_descriptor_version_check(d, NV_PLUGIN_DESCRIPTOR_SIZE, label) != 0) return -1;
    if (d->id == nullptr || d->id[0] == '\0') {
        NV_LOG_ERR("engine", "Plugin %s has empty id", label);
        return -1;
    }
    if (strnlen(d->id, NV_PLUGIN_ID_MAX + 1) > NV_PLUGIN_ID_MAX) {
        NV_LOG_ERR("engine", "Plugin %s id '%s' exceeds max length %d", label, d->id, int{NV_PLUGIN_ID_MAX});
        return -1;
    }
    if (d->thread_init != nullptr && d->thread_cleanup == nullptr) {
        NV_LOG_ERR("engine", "Plugin %s: thread_init requires thread_cleanup", d->id);
        return -1;
    }
    if (d->thread_cleanup != nullptr && d->thread_init == nullptr) {
        NV_LOG_ERR("engine", "Plugin %s: thread_cleanup requires thread_init", d->id);
        return -1;
    }
    if (d->global_init != nullptr && d->global_cleanup == nullptr) {
        NV_LOG_ERR("engine", "Plugin %s: global_init requires global_cleanup", d->id);
        return -1;
    }
    if (d->global_cleanup != nullptr && d->global_init == nullptr) {
        NV_LOG_ERR("engine", "Plugin %s: global_cleanup requires global_init", d->id);
        return -1;
    }
    if (check_flow_state(d, label) != 0 || check_prometheus(d, label) != 0) return -1;
    if (!has_any_stage(d)) {
        NV_LOG_ERR("engine",
                   "Plugin %s must implement classify.handle, packet.handle, non_ip.handle, event.handle, flow_end, "
                   "periodic, telemetry_init, get_stats, or prometheus_emit",
                   d->id);
        return -1;
    }
    return nv_validate_packet_stage_filters(d);
}

int nv_validate_packet_stage_filters(const nv_plugin *d) {
    if (d == nullptr) return -1;
    const char *id = d->id != nullptr ? d->id : "<unknown>";
    if (d->packet.flags > NV_PLUGIN_PACKET_EXISTING_STATE) {
        NV_LOG_ERR("engine", "Plugin %s declares unknown packet.flags=%u", id, d->packet.flags);
        return -1;
    }
    if (d->packet.handle == nullptr) {
        if (d->packet.flags != 0) {
            NV_LOG_ERR("engine", "Plugin %s declares packet flags without a packet handler", id);
            return -1;
        }
        if (d->packet.proto_filter != 0 || d->packet.match_filter != 0 || d->packet.port_filter != 0 ||
            d->packet.src_port_filter != 0 || d->packet.dst_port_filter != 0) {
            NV_LOG_ERR("engine", "Plugin %s declares packet filters without a packet handler", id);
            return -1;
        }
        return 0;
    }
    if ((d->packet.flags & NV_PLUGIN_PACKET_EXISTING_STATE) != 0 &&
        !(d->flow_state_mode == NV_PLUGIN_FLOW_STATE_GENERIC && d->flow_alloc != nullptr)) {
        NV_LOG_ERR("engine", "Plugin %s: existing-state packet continuation requires generic flow state", id);
        return -1;
    }
    if (d->packet.port_filter != 0 && (d->packet.src_port_filter != 0 || d->packet.dst_port_filter != 0)) {
        NV_LOG_ERR("engine", "Plugin %s mixes packet.port_filter with directional packet port filters", id);
        return -1;
    }
    if (d->packet.match_filter > NV_PLUGIN_MATCH_SETTLED) {
        NV_LOG_ERR("engine", "Plugin %s declares invalid packet.match_filter=%u", id, d->packet.match_filter);
        return -1;
    }
    return 0;
}

const char *nv_plugin_descriptor_main_stage(const nv_plugin *d) {
    if (d == nullptr) return "plugin";
    if (d->classify.handle != nullptr) return "classify";
    if (d->packet.handle != nullptr) return "packet";
    if (d->non_ip.handle != nullptr) return "non_ip";
    if (d->event.handle != nullptr) return "event";
    if (d->flow_end != nullptr) return "flow_end";
    if (d->periodic != nullptr) return "periodic";
    if (d->telemetry_init != nullptr) return "telemetry";
    return "plugin";
}

const char *nv_plugin_entry_main_stage(const nv_plugin_entry *entry) {
    return nv_plugin_descriptor_main_stage(entry != nullptr ? entry->descriptor : nullptr);
}

const char *nv_plugin_entry_version(const nv_plugin_entry *entry) {
    if (entry == nullptr || entry->descriptor == nullptr || entry->descriptor->version == nullptr ||
        entry->descriptor->version[0] == '\0')
        return "unknown";
    return entry->descriptor->version;
}

const char *const *nv_plugin_entry_requires(const nv_plugin_entry *entry) {
    return entry != nullptr && entry->descriptor != nullptr ? entry->descriptor->requires_ : nullptr;
}

const int32_t *nv_plugin_entry_subscribes(const nv_plugin_entry *entry) {
    if (entry == nullptr || entry->descriptor == nullptr || entry->descriptor->event.handle == nullptr) return nullptr;
    return entry->descriptor->event.subscribes;
}

bool nv_plugin_descriptor_needs_flow_state(const nv_plugin *d) {
    if (d == nullptr) return false;
    if (d->flow_state_mode == NV_PLUGIN_FLOW_STATE_EXPLICIT_ATOMIC) return true;
    return d->flow_state_mode == NV_PLUGIN_FLOW_STATE_GENERIC && d->flow_alloc != nullptr && d->flow_free != nullptr;
}

bool nv_plugin_entry_needs_flow_state(const nv_plugin_entry *entry) {
    return entry != nullptr && nv_plugin_descriptor_needs_flow_state(entry->descriptor);
}
