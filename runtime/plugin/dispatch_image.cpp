/*
 * Building and publishing dispatch images. The builder walks the registry in slot order and
 * sorts each stage by descending order value, so equal values keep slot order; the
 * publisher swaps the active image, waits for a grace period and only then lets the old
 * image be rebuilt.
 */
#include "dispatch_image.h"

#include <cstring>
#include <mutex>

#include "base/log_line.h"
#include "nv/nv_config.h"
#include "nv/nv_plugin_dispatch.h"
#include "plugin/event_direct_routes.h"
#include "plugin/plugin_registry.h"
#include "plugin/plugin_host.h"
#include "plugin/runtime_commands.h"
#include "rules/net_rules_owner.h"
#include "runtime_readers.h"

nv_runtime_snapshot g_runtime_snapshots[2];
std::atomic<uint32_t> g_active_runtime_snapshot_idx{0};
std::atomic<bool> g_runtime_snapshot_reusable[2] = {false, true};
std::atomic<bool> g_runtime_startup_builders_pending{true};
std::atomic<nv_telemetry *> g_runtime_telemetry_ctx{nullptr};

namespace {

bool has_stage(const nv_plugin *d, uint32_t stage) {
    switch (stage) {
    case kStageClassify: return d->classify.handle != nullptr;
    case kStagePacket: return d->packet.handle != nullptr;
    case kStageNonIp: return d->non_ip.handle != nullptr;
    case kStageFlowEnd: return d->flow_end != nullptr;
    case kStagePeriodic: return d->periodic != nullptr;
    default: return d->telemetry_init != nullptr;
    }
}

int32_t auxiliary_order(const nv_plugin *d) {
    if (d->packet.handle != nullptr) return d->packet.order;
    if (d->non_ip.handle != nullptr) return d->non_ip.order;
    if (d->event.handle != nullptr) return d->event.order;
    if (d->classify.handle != nullptr) return d->classify.order;
    return 0;
}

int32_t stage_order(const nv_plugin *d, uint32_t stage) {
    switch (stage) {
    case kStageClassify: return d->classify.order;
    case kStagePacket: return d->packet.order;
    case kStageNonIp: return d->non_ip.order;
    default: return auxiliary_order(d);
    }
}

/* Before the first entry with a lower order value, so equal values keep insertion order. */
bool insert_ordered(runtime_stage_list &list, nv_plugin_entry *entry, uint32_t stage) {
    if (list.count >= kImageListCapacity) return false;
    const int32_t order = stage_order(entry->descriptor, stage);
    uint32_t at = list.count;
    for (uint32_t i = 0; i < list.count; i++)
        if (stage_order(list.entries[i]->descriptor, stage) < order) {
            at = i;
            break;
        }
    std::memmove(&list.entries[at + 1], &list.entries[at], (list.count - at) * sizeof list.entries[0]);
    list.entries[at] = entry;
    list.count++;
    return true;
}

bool append(runtime_stage_list &list, nv_plugin_entry *entry) {
    if (list.count >= kImageListCapacity) return false;
    list.entries[list.count++] = entry;
    return true;
}

bool add_plugin_routes(nv_runtime_snapshot *image, nv_plugin_entry *entry) {
    const nv_plugin *d = entry->descriptor;
    if (d->event.handle == nullptr || d->event.subscribes == nullptr) return true;
    for (const int32_t *id = d->event.subscribes; *id != -1; id++) {
        if (*id < 0 || *id >= static_cast<int32_t>(NV_EVENT_COUNT)) continue;
        runtime_route_list &list = image->routes[*id];
        if (list.count >= kImageRouteCapacity) return false;
        runtime_event_route &route = list.routes[list.count++];
        std::memset(&route, 0, sizeof route);
        std::memcpy(route.owner, entry->id, strnlen(entry->id, sizeof route.owner - 1));
        route.entry = entry;
    }
    return true;
}

bool build_subnets(nv_runtime_snapshot *image) {
    const nv_config *config = nv_config_get();
    if (config == nullptr) return true;
    const nv_direction_config &direction = config->direction;
    if (direction.local_subnet_count > NV_CONFIG_MAX_LOCAL_SUBNETS) return false;
    if (direction.local_subnet_count != 0 && (direction.local_subnet_networks == nullptr || direction.local_subnet_masks == nullptr))
        return false;
    nv_subnet_snapshot_build(&image->subnets, &direction);
    return true;
}

nv_plugin_entry *registry_entry_with_id(const char *id) {
    for (uint32_t slot = 0; slot < g_runtime_registry_count; slot++) {
        nv_plugin_entry *entry = nv_plugin_get_registry(slot);
        if (entry != nullptr && entry->descriptor != nullptr && std::strcmp(entry->id, id) == 0) return entry;
    }
    return nullptr;
}

/* The engine's commands always; a plug-in's only while it is on (or being switched on). */
bool build_commands(nv_runtime_snapshot *image, const nv_plugin_entry *transitioning, int enabled_value) {
    const runtime_command_access *access = runtime_get_command_access();
    const nv_telemetry *registry = g_runtime_telemetry_ctx.load();
    if (access == nullptr || registry == nullptr) return true;
    const uint32_t count = access->table_count(registry);
    for (uint32_t i = 0; i < count; i++) {
        const char *owner_id = nullptr;
        const void *record = access->table_record(registry, i, &owner_id);
        if (record == nullptr) continue;
        nv_plugin_entry *owner = nullptr;
        if (std::strcmp(owner_id, "engine") != 0) {
            owner = registry_entry_with_id(owner_id);
            if (owner == nullptr) continue;
            const bool on = owner == transitioning
                                ? enabled_value == 1 && owner->configured == 1 && owner->bundle_present != 0
                                : runtime_entry_is_on(owner);
            if (!on) continue;
        }
        if (image->command_count >= NV_RUNTIME_COMMAND_VIEW_MAX) return false;
        image->commands[image->command_count++] = {record, owner};
    }
    return true;
}

/* Global state of a plug-in that went off and keeps no per-flow state is released once no
 * reader can still call it. */
void retire_switched_off(nv_plugin_entry *entry) {
    const nv_plugin *d = entry->descriptor;
    if (runtime_entry_is_on(entry) || !entry->initialized || runtime_entry_holds_flow_state(entry)) return;
    if (d->global_init == nullptr && d->thread_init == nullptr) return;
    runtime_thread_cleanup_entry(entry);
    if (runtime_global_success_remove(entry)) runtime_global_cleanup_entry(entry);
    entry->initialized = 0;
}

} /* namespace */

bool runtime_entry_is_on(const nv_plugin_entry *entry) {
    return entry->enabled == 1 && entry->runtime_enabled == 1 && entry->configured == 1 && entry->bundle_present != 0;
}

bool runtime_entry_holds_flow_state(const nv_plugin_entry *entry) { return entry->has_flow_state_slot != 0; }

nv_runtime_snapshot *runtime_inactive_image_locked() {
    const uint32_t inactive = g_active_runtime_snapshot_idx.load() ^ 1u;
    if (!g_runtime_snapshot_reusable[inactive].load()) {
        NV_LOG_ERR("engine", "inactive dispatch image reused before its retire token");
        return nullptr;
    }
    return &g_runtime_snapshots[inactive];
}

int runtime_build_dispatch_image_locked(nv_runtime_snapshot *image, const nv_plugin_entry *transitioning,
                                        int enabled_value) {
    const nv_runtime_snapshot *active = g_active_runtime_snapshot.load();
    std::memset(image, 0, sizeof *image);
    image->generation = active != nullptr ? active->generation + 1 : 1;
    if (!build_subnets(image)) return -1;
    for (uint32_t id = 0; id < NV_EVENT_COUNT; id++) {
        runtime_route_list &list = image->routes[id];
        list.count = runtime_copy_direct_routes(id, list.routes, kImageRouteCapacity);
    }
    for (uint32_t slot = 0; slot < g_runtime_registry_count; slot++) {
        nv_plugin_entry *entry = nv_plugin_get_registry(slot);
        if (entry == nullptr) continue;
        const nv_plugin *d = entry->descriptor;
        const bool moving = entry == transitioning;
        const bool on = moving ? enabled_value == 1 && entry->configured == 1 && entry->bundle_present != 0
                               : runtime_entry_is_on(entry);
        if (nv_plugin_is_user_visible(entry)) {
            if (image->roster_count >= kImageListCapacity) return -1;
            runtime_roster_item &item = image->roster[image->roster_count++];
            item.entry = entry;
            item.enabled = moving ? static_cast<uint8_t>(enabled_value) : entry->enabled;
            item.runtime_enabled = moving ? static_cast<uint8_t>(enabled_value) : entry->runtime_enabled;
            item.config_enabled = entry->config_enabled;
            if (on)
                item.active = moving ? 1 : entry->initialized;
            else
                item.active = entry->initialized &&
                              (runtime_entry_holds_flow_state(entry) || (d->global_init == nullptr && d->thread_init == nullptr));
        }
        if (!on) continue;
        for (uint32_t stage = 0; stage < kStageCount; stage++)
            if (has_stage(d, stage) && !insert_ordered(image->stages[stage], entry, stage)) return -1;
        if (!add_plugin_routes(image, entry)) return -1;
        if (d->get_stats != nullptr && !append(image->stats, entry)) return -1;
        if (d->prometheus_emit != nullptr && d->prometheus_scope == NV_PLUGIN_PROMETHEUS_ENGINE &&
            !append(image->prometheus, entry))
            return -1;
    }
    return build_commands(image, transitioning, enabled_value) ? 0 : -1;
}

void runtime_publish_dispatch_image_locked(nv_runtime_snapshot *image) {
    const uint32_t previous = g_active_runtime_snapshot_idx.load();
    const uint32_t index = previous ^ 1u;
    if (image != &g_runtime_snapshots[index] || !g_runtime_snapshot_reusable[index].load())
        runtime_contract_violation(nullptr, "dispatch publication did not use the complete inactive image");
    g_runtime_snapshot_reusable[index].store(false);
    g_active_runtime_snapshot.store(image);
    g_active_runtime_snapshot_idx.store(index);
    g_runtime_first_image_published.store(true);
    runtime_grace_period();
    g_runtime_snapshot_reusable[previous].store(true);
    for (uint32_t slot = 0; slot < g_runtime_registry_count; slot++) {
        nv_plugin_entry *entry = nv_plugin_get_registry(slot);
        if (entry == nullptr) continue;
        nv_net_rules_owner_set_enabled_internal(entry->id, runtime_entry_is_on(entry) ? 1 : 0);
        retire_switched_off(entry);
    }
}

void runtime_reset_dispatch_images() {
    std::memset(g_runtime_snapshots, 0, sizeof g_runtime_snapshots);
    g_active_runtime_snapshot_idx.store(0);
    g_runtime_snapshot_reusable[0].store(false);
    g_runtime_snapshot_reusable[1].store(true);
}

int nv_plugin_runtime_refresh_dispatch(void) {
    std::lock_guard<std::mutex> hold(g_runtime_publisher_lock);
    nv_runtime_snapshot *image = runtime_inactive_image_locked();
    if (image == nullptr) return -1;
    if (runtime_build_dispatch_image_locked(image, nullptr, 0) != 0) return -1;
    if (!g_runtime_startup_builders_pending.load()) runtime_publish_dispatch_image_locked(image);
    return 0;
}
