#pragma once

/*
 * The dispatch image: an immutable copy of who is called where, built by the one writer
 * under g_runtime_publisher_lock and read without locks by whoever holds a read section.
 * Two images alternate; the inactive one is rebuilt only after a grace period has retired
 * every reader of it.
 */

#include <atomic>
#include <cstdint>

#include "nv/nv_event.h"
#include "nv/nv_plugin_loader.h"
#include "nv/nv_plugin_runtime.h"
#include "nv/nv_subnet.h"
#include "nv/nv_telemetry.h"

constexpr uint32_t kImageListCapacity = NV_PLUGIN_REGISTRY_CAPACITY;
constexpr uint32_t kImageRouteCapacity = 127;

enum runtime_stage : uint32_t {
    kStageClassify,
    kStagePacket,
    kStageNonIp,
    kStageFlowEnd,
    kStagePeriodic,
    kStageTelemetryInit,
    kStageCount
};

struct runtime_stage_list {
    uint32_t count;
    nv_plugin_entry *entries[kImageListCapacity];
};

/* A direct route has a callback and no entry; a plug-in route the reverse. */
struct runtime_event_route {
    char owner[32];
    nv_event_callback callback;
    nv_plugin_entry *entry;
};

struct runtime_route_list {
    uint32_t count;
    runtime_event_route routes[kImageRouteCapacity];
};

struct runtime_roster_item {
    nv_plugin_entry *entry;
    uint8_t enabled;
    uint8_t config_enabled;
    uint8_t runtime_enabled;
    uint8_t active;
};

/* A command record of the bound telemetry registry and its plug-in (null for the engine's). */
struct runtime_image_command {
    const void *record;
    nv_plugin_entry *owner;
};

struct nv_runtime_snapshot {
    uint64_t generation;
    runtime_stage_list stages[kStageCount];
    runtime_route_list routes[NV_EVENT_COUNT];
    uint32_t roster_count;
    runtime_roster_item roster[kImageListCapacity];
    runtime_stage_list stats;
    runtime_stage_list prometheus;
    /* Control commands of the bound telemetry registry; none until one is bound. */
    uint32_t command_count;
    runtime_image_command commands[NV_RUNTIME_COMMAND_VIEW_MAX];
    nv_subnet_snapshot subnets;
};

extern nv_runtime_snapshot g_runtime_snapshots[2];
extern std::atomic<uint32_t> g_active_runtime_snapshot_idx;
extern std::atomic<bool> g_runtime_snapshot_reusable[2];
/* Set from discovery until the first image goes out: earlier builds publish nothing. */
extern std::atomic<bool> g_runtime_startup_builders_pending;
/* The telemetry registry whose commands images offer; null for none. */
extern std::atomic<nv_telemetry *> g_runtime_telemetry_ctx;

/* Publisher lock held. The inactive image, or null (after the reuse line) when its retire
 * mark is still clear. */
nv_runtime_snapshot *runtime_inactive_image_locked();
/* Publisher lock held; transitioning is the entry whose enabled value is being changed to
 * enabled_value (null for none). 0, or -1 when a capacity is exceeded. */
int runtime_build_dispatch_image_locked(nv_runtime_snapshot *image, const nv_plugin_entry *transitioning,
                                        int enabled_value);
/* Publisher lock held: makes image active, waits out the readers of the previous one and
 * retires the global state of plug-ins that went off. */
void runtime_publish_dispatch_image_locked(nv_runtime_snapshot *image);
/* Back to two clear reusable images and no active one. */
void runtime_reset_dispatch_images();
/* Whether the plug-in is switched on (all four state bytes). */
bool runtime_entry_is_on(const nv_plugin_entry *entry);
/* Whether entry holds per-flow state that flows may still carry. */
bool runtime_entry_holds_flow_state(const nv_plugin_entry *entry);
