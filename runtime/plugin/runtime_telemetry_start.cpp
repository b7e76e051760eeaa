/*
 * Telemetry start: the plug-ins' telemetry_init hooks run in id order, each inside its command
 * builder, and only then is the first dispatch image published and control admission opened,
 * so no worker or control command ever sees an image without the plug-ins' commands. A failing
 * plug-in takes back the registrations of every plug-in this call started.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/log_line.h"
#include "dispatch_image.h"
#include "nv/nv_plugin.h"
#include "nv/nv_plugin_runtime.h"
#include "nv/nv_telemetry.h"
#include "plugin/plugin_registry.h"
#include "plugin/runtime_telemetry_start.h"
#include "runtime_readers.h"

namespace {

nv_plugin_entry *g_runtime_telemetry_success[NV_PLUGIN_REGISTRY_CAPACITY];
uint32_t g_runtime_telemetry_success_count = 0;

bool by_id(const nv_plugin_entry *a, const nv_plugin_entry *b) { return std::strcmp(a->id, b->id) < 0; }

/* Runs one plug-in's telemetry_init inside its builder; true when all three steps succeed. */
bool run_telemetry_init(nv_telemetry *registry, nv_plugin_entry *entry) {
    nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(entry);
    bool ok;
    if (registry == nullptr) {
        ok = entry->descriptor->telemetry_init(nullptr) == 0;
    } else {
        ok = nv_telemetry_command_builder_begin(registry, entry) == 0;
        if (ok) {
            const int rc = entry->descriptor->telemetry_init(registry);
            ok = nv_telemetry_command_builder_end(registry, entry) == 0 && rc == 0;
        }
    }
    nv_runtime_restore_current_plugin(previous);
    return ok;
}

/* Takes back the successes above mark, newest first. */
void undo_successes(nv_telemetry *registry, uint32_t mark) {
    if (mark > g_runtime_telemetry_success_count)
        runtime_contract_violation(nullptr, "invalid telemetry success rollback mark");
    while (g_runtime_telemetry_success_count > mark) {
        nv_plugin_entry *entry = g_runtime_telemetry_success[--g_runtime_telemetry_success_count];
        if (registry != nullptr) nv_telemetry_unregister_commands(registry, entry->id);
        entry->telemetry_registered = 0;
    }
}

} /* namespace */

int nv_plugin_runtime_telemetry_init(nv_telemetry *registry) {
    nv_plugin_entry *sorted[NV_PLUGIN_REGISTRY_CAPACITY];
    uint32_t count = 0;
    for (uint32_t slot = 0; slot < g_runtime_registry_count && count < NV_PLUGIN_REGISTRY_CAPACITY; slot++) {
        nv_plugin_entry &entry = g_runtime_registry[slot];
        if (entry.descriptor != nullptr && entry.id[0] != '\0') sorted[count++] = &entry;
    }
    std::sort(sorted, sorted + count, by_id);
    if (registry == nullptr && g_runtime_startup_builders_pending.load()) {
        NV_LOG_ERR("engine", "Plugin telemetry builders require a fixed command arena at startup");
        return -1;
    }
    const uint32_t mark = g_runtime_telemetry_success_count;
    for (uint32_t i = 0; i < count; i++) {
        nv_plugin_entry *entry = sorted[i];
        if (entry->descriptor->telemetry_init == nullptr || entry->telemetry_registered != 0) continue;
        if (!run_telemetry_init(registry, entry)) {
            std::snprintf(entry->last_error, sizeof entry->last_error, "telemetry_init failed");
            if (registry != nullptr) nv_telemetry_unregister_commands(registry, entry->id);
            undo_successes(registry, mark);
            return -1;
        }
        entry->telemetry_registered = 1;
        if (g_runtime_telemetry_success_count >= NV_PLUGIN_REGISTRY_CAPACITY)
            runtime_contract_violation(entry, "telemetry success stack overflow");
        g_runtime_telemetry_success[g_runtime_telemetry_success_count++] = entry;
    }

    g_runtime_telemetry_ctx.store(registry);
    g_runtime_startup_builders_pending.store(false);
    {
        std::lock_guard<std::mutex> hold(g_runtime_publisher_lock);
        nv_runtime_snapshot *image = runtime_inactive_image_locked();
        if (image != nullptr && runtime_build_dispatch_image_locked(image, nullptr, 0) == 0) {
            runtime_publish_dispatch_image_locked(image);
        } else {
            undo_successes(registry, mark);
            g_runtime_telemetry_ctx.store(nullptr);
            if (!g_runtime_first_image_published.load()) g_runtime_startup_builders_pending.store(true);
            return -1;
        }
    }
    g_runtime_control_admission_open.store(true);
    return 0;
}

void runtime_telemetry_forget() {
    undo_successes(g_runtime_telemetry_ctx.load(), 0);
    g_runtime_telemetry_ctx.store(nullptr);
}
