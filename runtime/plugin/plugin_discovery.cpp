/*
 * Discovery: the running configuration's plug-in entries become registry entries, each
 * loaded from its checked bundle, followed by the built-in L4 classifier; their field
 * catalogues and process-state metrics are registered. Nothing of a plug-in runs yet.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/log_line.h"
#include "dispatch_image.h"
#include "nv/nv_app_registry.h"
#include "nv/nv_event.h"
#include "nv/nv_field_catalog.h"
#include "nv/nv_plugin_dispatch.h"
#include "nv/nv_plugin_stats.h"
#include "nv/nv_plugin_host.h"
#include "nv/nv_running_config.h"
#include "nv/nv_prom.h"
#include "plugin/plugin_host.h"
#include "plugin/runtime_metrics.h"
#include "plugin/plugin_registry.h"
#include "plugin/stage_dispatch.h"
#include "runtime_context.h"
#include "runtime_readers.h"

std::atomic<nv_flow_table *> g_runtime_flow_table{nullptr};
uint32_t g_runtime_registry_high_water = 0;
uint32_t g_runtime_next_registry_index = 0;
std::atomic<bool> g_runtime_discovered{false};
std::atomic<bool> g_runtime_activated{false};
bool g_runtime_process_state_ready = false;
bool g_runtime_app_registry_started_here = false;

nv_plugin_entry *g_runtime_global_success[NV_PLUGIN_REGISTRY_CAPACITY];
uint32_t g_runtime_global_success_count = 0;
nv_plugin_entry *g_runtime_process_success[NV_PLUGIN_REGISTRY_CAPACITY];
uint32_t g_runtime_process_success_count = 0;
runtime_thread_success g_runtime_thread_success[kThreadSuccessCapacity];
uint32_t g_runtime_thread_success_count = 0;
nv_plugin_entry *g_runtime_catalog_success[NV_PLUGIN_REGISTRY_CAPACITY];
uint32_t g_runtime_catalog_success_count = 0;
nv_plugin_entry *g_runtime_prometheus_success[NV_PLUGIN_REGISTRY_CAPACITY];
uint32_t g_runtime_prometheus_success_count = 0;

namespace {

constexpr const char *kL4Id = "l4_classifier";

/* The field catalogue's first member is its producer name. */
const char *catalog_producer(const nv_field_catalog *catalog) {
    return *reinterpret_cast<const char *const *>(catalog);
}

bool reserve_control_slot() {
    int32_t slot = g_runtime_app_registry_control_slot.load();
    if (slot >= 0)
        return g_runtime_app_registry_control_thread_bound.load() &&
               pthread_equal(g_runtime_app_registry_control_thread.load(), pthread_self()) != 0;
    slot = nv_app_registry_thread_alloc_slot();
    if (slot < 0) return false;
    if (nv_app_registry_control_slot_bind_internal(slot) != 0) {
        nv_app_registry_thread_free_slot(slot);
        return false;
    }
    g_runtime_app_registry_control_slot.store(slot);
    g_runtime_app_registry_control_thread.store(pthread_self());
    g_runtime_app_registry_control_thread_bound.store(true);
    return true;
}

int32_t take_free_slot() {
    for (uint32_t i = 0; i < NV_PLUGIN_REGISTRY_CAPACITY; i++)
        if (g_runtime_registry[i].descriptor == nullptr || g_runtime_registry[i].id[0] == '\0')
            return static_cast<int32_t>(i);
    return -1;
}

void occupy(uint32_t slot) {
    if (slot + 1 > g_runtime_registry_count) g_runtime_registry_count = slot + 1;
}

void unregister_catalogs_and_metrics() {
    while (g_runtime_prometheus_success_count > 0) {
        nv_plugin_entry *entry = g_runtime_prometheus_success[--g_runtime_prometheus_success_count];
        nv_runtime_unregister_prometheus_emit_cb(entry->id);
        entry->prometheus_registered = 0;
    }
    while (g_runtime_catalog_success_count > 0) {
        nv_plugin_entry *entry = g_runtime_catalog_success[--g_runtime_catalog_success_count];
        nv_runtime_unregister_field_catalog(catalog_producer(entry->descriptor->field_catalog));
        entry->catalog_registered = 0;
    }
}

bool register_catalogs_and_metrics() {
    nv_plugin_entry *sorted[NV_PLUGIN_REGISTRY_CAPACITY];
    const uint32_t count = runtime_entries_by_id(sorted);
    for (uint32_t i = 0; i < count; i++) {
        nv_plugin_entry *entry = sorted[i];
        const nv_field_catalog *catalog = entry->descriptor->field_catalog;
        if (catalog == nullptr) continue;
        for (uint32_t j = 0; j < g_runtime_catalog_success_count; j++)
            if (std::strcmp(catalog_producer(g_runtime_catalog_success[j]->descriptor->field_catalog),
                            catalog_producer(catalog)) == 0) {
                NV_LOG_ERR("engine", "Plugin %s descriptor field catalog producer is not unique: %s", entry->id,
                           catalog_producer(catalog));
                return false;
            }
        if (nv_runtime_register_field_catalog(catalog) != 0) {
            NV_LOG_ERR("engine", "Plugin %s descriptor field catalog registration failed", entry->id);
            return false;
        }
        entry->catalog_registered = 1;
        g_runtime_catalog_success[g_runtime_catalog_success_count++] = entry;
    }
    for (uint32_t i = 0; i < count; i++) {
        nv_plugin_entry *entry = sorted[i];
        const nv_plugin *d = entry->descriptor;
        if (d->prometheus_emit == nullptr || d->prometheus_scope != NV_PLUGIN_PROMETHEUS_PROCESS_STATE) continue;
        if (nv_runtime_register_prometheus_emit_cb(entry->id, runtime_process_state_prometheus_emit, entry) != 0) {
            NV_LOG_ERR("engine", "Plugin %s process-state Prometheus registration failed", entry->id);
            return false;
        }
        entry->prometheus_registered = 1;
        g_runtime_prometheus_success[g_runtime_prometheus_success_count++] = entry;
    }
    return true;
}

void reset_runtime_state() {
    runtime_release_nonworker_readers();
    runtime_readers_reset();
    runtime_reset_dispatch_images();
    runtime_clear_thread_context();
    std::memset(g_runtime_registry, 0, sizeof g_runtime_registry);
    g_runtime_registry_count = 0;
    g_runtime_registry_high_water = 0;
    g_runtime_next_registry_index = 0;
    g_runtime_global_success_count = g_runtime_process_success_count = g_runtime_thread_success_count = 0;
    g_runtime_catalog_success_count = g_runtime_prometheus_success_count = 0;
    g_runtime_process_state_ready = false;
    nv_plugin_reset_flow_state_slots();
    nv_event_reset();
    g_runtime_startup_builders_pending.store(true);
}

bool load_configured_plugins() {
    uint32_t count = 0;
    const nv_running_config_entry *entries = nv_running_config_entries(&count);
    for (uint32_t i = 0; i < count; i++) {
        const int32_t slot = take_free_slot();
        if (slot < 0) {
            NV_LOG_ERR("engine", "Unified plugin registry capacity exceeded (%u)", NV_PLUGIN_REGISTRY_CAPACITY);
            return false;
        }
        if (g_runtime_next_registry_index >= NV_PLUGIN_REGISTRY_CAPACITY) {
            NV_LOG_ERR("engine", "Unified plugin registry identity capacity exceeded (%u)", NV_PLUGIN_REGISTRY_CAPACITY);
            return false;
        }
        const uint32_t identity = g_runtime_next_registry_index++;
        nv_plugin_entry loaded;
        if (nv_plugin_load_bundle(&loaded, &entries[i]) != 0) {
            g_runtime_next_registry_index--;
            return false;
        }
        loaded.registry_slot = static_cast<uint32_t>(slot);
        loaded.registry_identity = identity;
        loaded.config_enabled = entries[i].enabled != 0 ? 1 : 0;
        loaded.configured = loaded.bundle_present = 1;
        loaded.enabled = loaded.runtime_enabled = loaded.initialized = 0;
        std::snprintf(loaded.bundle_dir, sizeof loaded.bundle_dir, "%s", entries[i].bundle_dir);
        loaded.last_error[0] = '\0';
        g_runtime_registry[slot] = loaded;
        nv_plugin_stats_register(&g_runtime_registry[slot]);
        occupy(static_cast<uint32_t>(slot));
    }
    return true;
}

bool register_l4_classifier() {
    const int32_t slot = take_free_slot();
    if (slot < 0) {
        NV_LOG_ERR("engine", "No registry slot available for built-in L4 classifier");
        return false;
    }
    if (g_runtime_next_registry_index >= NV_PLUGIN_REGISTRY_CAPACITY) {
        NV_LOG_ERR("engine", "No registry identity available for built-in L4 classifier");
        return false;
    }
    nv_plugin_entry &entry = g_runtime_registry[slot];
    std::memset(&entry, 0, sizeof entry);
    entry.descriptor = &g_runtime_l4_classifier;
    std::snprintf(entry.id, sizeof entry.id, "%s", kL4Id);
    entry.registry_slot = static_cast<uint32_t>(slot);
    entry.registry_identity = g_runtime_next_registry_index++;
    entry.config_enabled = entry.configured = entry.bundle_present = 1;
    nv_plugin_stats_register(&entry);
    occupy(static_cast<uint32_t>(slot));
    return true;
}

void release_control_slot() {
    const int32_t slot = g_runtime_app_registry_control_slot.exchange(-1);
    if (slot < 0) return;
    if (!g_runtime_app_registry_control_thread_bound.load() ||
        pthread_equal(g_runtime_app_registry_control_thread.load(), pthread_self()) == 0 ||
        g_tls_app_registry_control_online != 0)
        runtime_contract_violation(nullptr, "app-registry control reader cleanup changed thread");
    nv_app_registry_control_slot_unbind_internal(slot);
    nv_app_registry_thread_free_slot(slot);
    g_runtime_app_registry_control_thread_bound.store(false);
    g_runtime_app_registry_control_thread.store(pthread_t{});
}

} /* namespace */

void runtime_release_app_registry_control_slot() { release_control_slot(); }

void runtime_forget_host_state() { reset_runtime_state(); }

runtime_lifecycle runtime_state() {
    if (g_runtime_first_image_published.load()) return runtime_lifecycle::running;
    if (g_runtime_activated.load()) return runtime_lifecycle::activated;
    if (g_runtime_discovered.load()) return runtime_lifecycle::discovered;
    return runtime_lifecycle::fresh;
}

uint32_t runtime_entries_by_id(nv_plugin_entry **out) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < g_runtime_registry_count; i++) {
        nv_plugin_entry *entry = nv_plugin_get_registry(i);
        if (entry != nullptr) out[count++] = entry;
    }
    std::sort(out, out + count, [](const nv_plugin_entry *a, const nv_plugin_entry *b) {
        return std::strcmp(a->id, b->id) < 0;
    });
    return count;
}

void runtime_format_error(char *buffer, size_t size, const char *format, ...) {
    if (buffer == nullptr || size == 0) return;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buffer, size, format, ap);
    va_end(ap);
}

int nv_plugin_runtime_discover_from_json(void) {
    const int started = nv_app_registry_init(64);
    if (started < 0) {
        NV_LOG_ERR("engine", "app registry initialization failed");
        return -1;
    }
    const bool started_here = started == 0;
    auto fail_registry = [started_here] {
        if (started_here) nv_app_registry_shutdown();
        return -1;
    };
    if (!reserve_control_slot()) {
        NV_LOG_ERR("engine", "app registry control-reader initialization failed");
        return fail_registry();
    }
    if (g_runtime_first_image_published.load()) {
        NV_LOG_ERR("engine", "Plugin runtime discovery requires a fresh process runtime");
        release_control_slot();
        return fail_registry();
    }
    reset_runtime_state();
    g_runtime_app_registry_started_here = started_here;
    auto fail = [&] {
        nv_plugin_runtime_cleanup();
        return fail_registry();
    };
    if (runtime_register_nonworker_readers() != 0) {
        NV_LOG_ERR("engine", "Plugin runtime non-worker reader registration failed");
        return fail();
    }
    if (g_running_config.valid == 0) {
        NV_LOG_ERR("engine", "Running config not initialized before unified runtime init");
        return fail();
    }
    if (!load_configured_plugins() || !register_l4_classifier()) return fail();
    if (!register_catalogs_and_metrics()) {
        unregister_catalogs_and_metrics();
        return fail();
    }
    g_runtime_discovered.store(true);
    return 0;
}

int nv_runtime_plugin_loaded(const char *id) {
    const nv_plugin_entry *entry = nv_plugin_find(id);
    return entry != nullptr && runtime_entry_is_on(entry) ? 1 : 0;
}

void nv_plugin_runtime_record_last_error(const char *id, const char *text) {
    if (id == nullptr || id[0] == '\0' || text == nullptr) return;
    nv_plugin_entry *entry = nv_plugin_find(id);
    if (entry != nullptr) std::snprintf(entry->last_error, sizeof entry->last_error, "%s", text);
}

int nv_plugin_runtime_parse_dependency(const char *text, char *id_out) {
    if (text == nullptr || id_out == nullptr || std::strncmp(text, "plugin:", 7) != 0) return -1;
    const size_t length = strnlen(text + 7, NV_PLUGIN_ID_MAX + 1);
    if (length == 0 || length > NV_PLUGIN_ID_MAX) return -1;
    std::memcpy(id_out, text + 7, length);
    id_out[length] = '\0';
    return 0;
}

int nv_plugin_runtime_entry_matches_config_identity(const nv_plugin_entry *entry,
                                                    const nv_running_config_entry *config) {
    if (entry == nullptr || entry->descriptor == nullptr || config == nullptr) return 0;
    if (std::strcmp(entry->so_path, config->plugin_path) != 0) return 0;
    struct stat status;
    if (lstat(config->plugin_path, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    const uint64_t mtime_ns =
        static_cast<uint64_t>(status.st_mtim.tv_sec) * 1000000000ull + static_cast<uint64_t>(status.st_mtim.tv_nsec);
    return entry->file.device == static_cast<uint64_t>(status.st_dev) &&
                   entry->file.inode == static_cast<uint64_t>(status.st_ino) &&
                   entry->file.size == static_cast<uint64_t>(status.st_size) && entry->file.mtime_ns == mtime_ns
               ? 1
               : 0;
}
