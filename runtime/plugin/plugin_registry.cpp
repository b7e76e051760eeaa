/* Lookups over the plug-in registry by index, id and filter. */
#include "plugin/plugin_registry.h"

#include <cstring>

#include "nv/nv_errno.h"
#include "runtime_seams.h"

nv_plugin_entry g_runtime_registry[NV_PLUGIN_REGISTRY_CAPACITY];
uint32_t g_runtime_registry_count = 0;

uint32_t nv_plugin_registry_count(void) { return g_runtime_registry_count; }

nv_plugin_entry *nv_plugin_get_registry(uint32_t index) {
    if (index >= g_runtime_registry_count || index >= NV_PLUGIN_REGISTRY_CAPACITY) return nullptr;
    nv_plugin_entry *entry = &g_runtime_registry[index];
    return entry->descriptor != nullptr && entry->id[0] != '\0' ? entry : nullptr;
}

nv_plugin_entry *nv_plugin_find(const char *id) {
    if (id == nullptr || id[0] == '\0') return nullptr;
    for (uint32_t i = 0; i < g_runtime_registry_count; i++) {
        nv_plugin_entry *entry = nv_plugin_get_registry(i);
        if (entry != nullptr && std::strcmp(entry->id, id) == 0) return entry;
    }
    return nullptr;
}

int nv_plugin_foreach(nv_plugin_filter_fn filter, void *filter_argument, nv_plugin_visit_fn visit,
                      void *visit_argument) {
    if (visit == nullptr) return 0;
    for (uint32_t i = 0; i < g_runtime_registry_count; i++) {
        nv_plugin_entry *entry = nv_plugin_get_registry(i);
        if (entry == nullptr || (filter != nullptr && !filter(entry, filter_argument))) continue;
        const int result = visit(entry, visit_argument);
        if (result != 0) return result;
    }
    return 0;
}

bool nv_plugin_is_user_visible(const nv_plugin_entry *entry) {
    return entry != nullptr && entry->descriptor != nullptr && entry->id[0] != '\0' && entry->so_path[0] != '\0';
}

int nv_rt_plugin_bundle_dir_copy(const char *id, char *buffer, size_t size) {
    if (id == nullptr || id[0] == '\0' || buffer == nullptr || size == 0) return -NV_EINVAL;
    std::memset(buffer, 0, size);
    const nv_plugin_entry *entry = nv_plugin_find(id);
    if (entry == nullptr || entry->bundle_dir[0] == '\0') return -NV_ENOENT;
    const size_t length = strnlen(entry->bundle_dir, sizeof entry->bundle_dir);
    if (size < length + 1) return -NV_ENOSPC;
    std::memcpy(buffer, entry->bundle_dir, length + 1);
    return 0;
}

int nv_plugin_entry_set_config_enabled(nv_plugin_entry *entry, int value) {
    if (entry == nullptr || entry->id[0] == '\0') return -1;
    entry->config_enabled = value != 0 ? 1 : 0;
    return 0;
}

int nv_plugin_set_config_enabled(const char *id, int value) {
    nv_plugin_entry *entry = nv_plugin_find(id);
    return entry != nullptr ? nv_plugin_entry_set_config_enabled(entry, value) : -1;
}

const char *runtime_entry_id(const nv_plugin_entry *entry) { return entry != nullptr ? entry->id : nullptr; }

const char *runtime_entry_descriptor_id(const nv_plugin_entry *entry) {
    return entry != nullptr && entry->descriptor != nullptr ? entry->descriptor->id : nullptr;
}

bool runtime_registry_has_plugins() { return g_runtime_registry_count != 0; }
