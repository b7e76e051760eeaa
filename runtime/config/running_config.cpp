/* The running configuration and its previews: built from the engine document and the plug-in
 * sources, replaced whole on commit, read by the runtime and handed to plug-ins as text. */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "config/plugin_config_sources.h"
#include "nv/nv_config.h"
#include "nv/nv_running_config.h"

nv_running_config g_running_config;

namespace {

void clear_record(nv_running_config *record) {
    free_plugin_entries(record->entries, record->count);
    cJSON_Delete(record->engine_json);
    cJSON_Delete(record->merged_json);
    std::memset(record, 0, sizeof *record);
}

void copy_source_path(nv_running_config *record, const char *source_path) {
    std::snprintf(record->source_path, sizeof record->source_path, "%s", source_path);
}

cJSON *bundle_object(const nv_running_config_entry &entry) {
    cJSON *bundle = cJSON_CreateObject();
    const cJSON *config = cJSON_GetObjectItemCaseSensitive(entry.document, "config");
    cJSON *copy = config != nullptr ? cJSON_Duplicate(config, true) : cJSON_CreateObject();
    if (copy == nullptr) {
        plugin_config_error("Failed to duplicate running-config for %s", entry.id);
        cJSON_Delete(bundle);
        return nullptr;
    }
    bool ok = bundle != nullptr && cJSON_AddTrueToObject(bundle, "enabled") != nullptr &&
              cJSON_AddNumberToObject(bundle, "order", entry.order) != nullptr &&
              cJSON_AddStringToObject(bundle, "bundle_dir", entry.bundle_dir) != nullptr &&
              (entry.override_path[0] == '\0' ||
               cJSON_AddStringToObject(bundle, "override_path", entry.override_path) != nullptr);
    if (ok && cJSON_AddItemToObject(bundle, "config", copy)) return bundle;
    plugin_config_error("Failed to duplicate running-config for %s", entry.id);
    cJSON_Delete(copy);
    cJSON_Delete(bundle);
    return nullptr;
}

/* The engine document without its "plugins", and a generated "plugins" listing the enabled
 * entries in entry order. */
cJSON *build_merged_view(const cJSON *engine_json, const nv_running_config_entry *entries, uint32_t count) {
    cJSON *merged = cJSON_Duplicate(engine_json, true);
    cJSON *order = cJSON_CreateArray();
    cJSON *bundles = cJSON_CreateObject();
    cJSON *plugins = cJSON_CreateObject();
    auto fail = [&](const char *message) -> cJSON * {
        if (message != nullptr) plugin_config_error("%s", message);
        cJSON_Delete(merged);
        cJSON_Delete(order);
        cJSON_Delete(bundles);
        cJSON_Delete(plugins);
        return nullptr;
    };
    if (merged == nullptr || order == nullptr || bundles == nullptr || plugins == nullptr)
        return fail("Failed to duplicate running-config for engine");
    cJSON_DeleteItemFromObjectCaseSensitive(merged, "plugins");
    for (uint32_t i = 0; i < count; i++) {
        const nv_running_config_entry &entry = entries[i];
        if (entry.enabled != 1) continue;
        cJSON *id = cJSON_CreateString(entry.id);
        if (id == nullptr || !cJSON_AddItemToArray(order, id)) {
            cJSON_Delete(id);
            plugin_config_error("Failed to append %s to running-config plugin order", entry.id);
            return fail(nullptr);
        }
        cJSON *bundle = bundle_object(entry);
        if (bundle == nullptr) return fail(nullptr);
        if (!cJSON_AddItemToObject(bundles, entry.id, bundle)) {
            cJSON_Delete(bundle);
            plugin_config_error("Failed to duplicate running-config for %s", entry.id);
            return fail(nullptr);
        }
    }
    if (!cJSON_AddItemToObject(plugins, "order", order)) return fail("Failed to add plugin order to running-config");
    order = nullptr;
    if (!cJSON_AddItemToObject(plugins, "bundles", bundles))
        return fail("Failed to add plugin bundles to running-config");
    bundles = nullptr;
    if (!cJSON_AddItemToObject(merged, "plugins", plugins)) return fail("Failed to add plugins to running-config");
    return merged;
}

const nv_running_config_entry *find_entry(const nv_running_config *record, const char *id) {
    if (record == nullptr || id == nullptr) return nullptr;
    for (uint32_t i = 0; i < record->count; i++)
        if (std::strcmp(record->entries[i].id, id) == 0) return &record->entries[i];
    return nullptr;
}

char *print_or_null(const cJSON *tree) { return tree != nullptr ? cJSON_PrintUnformatted(tree) : nullptr; }

/* The named plug-in's override, merged into its fresh entry; 0 also when it has none. */
int merge_named_override(nv_running_config_entry *entry) {
    const char *root = nv_config_get()->plugin_override_root;
    if (root[0] == '\0') return 0;
    const std::string path = std::string(root) + "/" + entry->id + ".jsonc";
    if (path.size() >= NV_RUNNING_CONFIG_PATH_BYTES) {
        plugin_config_error("Plugin override path too long: %s", path.c_str());
        return -1;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return 0;
        plugin_config_error("Failed to stat plugin override %s: %s", path.c_str(), std::strerror(errno));
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        plugin_config_error("Plugin override is not a regular file: %s", path.c_str());
        return -1;
    }
    cJSON *override = nv_config_load_json(path.c_str());
    if (override == nullptr) return -1;
    const int rc = merge_local_override_into_entry(entry, path.c_str(), override);
    cJSON_Delete(override);
    return rc;
}

int build_named(nv_running_config *preview, const char *id) {
    copy_source_path(preview, g_running_config.source_path);
    preview->engine_json = cJSON_Duplicate(g_running_config.engine_json, true);
    if (preview->engine_json == nullptr) return -1;
    nv_running_config_entry fresh[1] = {};
    uint32_t fresh_count = 0;
    size_t named = 0;
    for (uint32_t i = 0; i < g_running_config.count; i++) {
        const nv_running_config_entry &entry = g_running_config.entries[i];
        preview->entries[i] = entry;
        preview->entries[i].document = nullptr;
        preview->count = i + 1;
        if (std::strcmp(entry.id, id) == 0) {
            named = i;
            continue;
        }
        preview->entries[i].document = cJSON_Duplicate(entry.document, true);
        if (preview->entries[i].document == nullptr) return -1;
    }
    if (read_plugin_bundle(g_running_config.entries[named].bundle_dir, fresh, &fresh_count) != 0) return -1;
    if (merge_named_override(&fresh[0]) != 0) {
        free_plugin_entries(fresh, fresh_count);
        return -1;
    }
    preview->entries[named] = fresh[0];
    sort_plugin_entries(preview->entries, preview->count);
    preview->merged_json = build_merged_view(preview->engine_json, preview->entries, preview->count);
    if (preview->merged_json == nullptr) return -1;
    preview->valid = 1;
    return 0;
}

} /* namespace */

int nv_running_config_build_preview(nv_running_config *preview, const cJSON *engine_json, const char *source_path) {
    if (preview == nullptr || engine_json == nullptr || source_path == nullptr) return -1;
    /* Copied before the record is cleared: the arguments may be the record's own. */
    const std::string path = source_path;
    cJSON *copy = cJSON_Duplicate(engine_json, true);
    clear_record(preview);
    copy_source_path(preview, path.c_str());
    preview->engine_json = copy;
    if (preview->engine_json == nullptr || !nv_config_get()->loaded ||
        load_plugin_configs(preview->engine_json, preview->source_path, preview->entries, &preview->count) != 0) {
        clear_record(preview);
        return -1;
    }
    preview->merged_json = build_merged_view(preview->engine_json, preview->entries, preview->count);
    if (preview->merged_json == nullptr) {
        clear_record(preview);
        return -1;
    }
    preview->valid = 1;
    return 0;
}

int nv_running_config_init(const cJSON *engine_json, const char *source_path) {
    return nv_running_config_build_preview(&g_running_config, engine_json, source_path);
}

int nv_running_config_build_named_preview(nv_running_config *preview, const char *id) {
    if (preview == nullptr || id == nullptr || id[0] == '\0' || g_running_config.valid != 1 ||
        !nv_config_get()->loaded || find_entry(&g_running_config, id) == nullptr)
        return -1;
    clear_record(preview);
    if (build_named(preview, id) != 0) {
        clear_record(preview);
        return -1;
    }
    return 0;
}

int nv_running_config_validate(const cJSON *engine_json, const char *source_path) {
    auto *record = static_cast<nv_running_config *>(std::calloc(1, sizeof(nv_running_config)));
    if (record == nullptr) {
        plugin_config_error("Failed to allocate the plugin config preview");
        return -1;
    }
    const int rc = nv_running_config_build_preview(record, engine_json, source_path);
    clear_record(record);
    std::free(record);
    return rc;
}

int nv_running_config_commit_preview(nv_running_config *preview) {
    if (preview == nullptr || preview->valid != 1 || preview == &g_running_config) return -1;
    clear_record(&g_running_config);
    std::memcpy(&g_running_config, preview, sizeof g_running_config);
    std::memset(preview, 0, sizeof *preview);
    return 0;
}

void nv_running_config_release(nv_running_config *preview) {
    if (preview != nullptr) clear_record(preview);
}

int nv_running_config_rebuild(void) {
    if (!nv_config_get()->loaded || g_running_config.engine_json == nullptr) return -1;
    auto side = std::make_unique<nv_running_config_entry[]>(NV_RUNNING_CONFIG_MAX_ENTRIES);
    uint32_t count = 0;
    if (load_plugin_configs(g_running_config.engine_json, g_running_config.source_path, side.get(), &count) != 0)
        return -1;
    cJSON *merged = build_merged_view(g_running_config.engine_json, side.get(), count);
    if (merged == nullptr) {
        free_plugin_entries(side.get(), count);
        return -1;
    }
    free_plugin_entries(g_running_config.entries, g_running_config.count);
    cJSON_Delete(g_running_config.merged_json);
    std::memcpy(g_running_config.entries, side.get(), sizeof(nv_running_config_entry) * count);
    g_running_config.count = count;
    g_running_config.merged_json = merged;
    return 0;
}

int nv_running_config_refresh_engine_config(void) {
    if (g_running_config.source_path[0] == '\0') return -1;
    cJSON *document = nv_config_load_json(g_running_config.source_path);
    if (document == nullptr) return -1;
    cJSON_Delete(g_running_config.engine_json);
    g_running_config.engine_json = document;
    return 0;
}

void nv_running_config_cleanup(void) { clear_record(&g_running_config); }

const cJSON *nv_running_config_engine_json(void) { return g_running_config.engine_json; }

const cJSON *nv_running_config_merged_json(void) { return g_running_config.merged_json; }

char *nv_running_config_engine_json_string(void) { return print_or_null(g_running_config.engine_json); }

char *nv_running_config_merged_json_string(void) { return print_or_null(g_running_config.merged_json); }

char *nv_rt_running_config_json(void) { return nv_running_config_merged_json_string(); }

const nv_running_config_entry *nv_running_config_entries_for(const nv_running_config *preview, uint32_t *count_out) {
    if (count_out != nullptr) *count_out = preview != nullptr ? preview->count : 0;
    return preview != nullptr ? preview->entries : nullptr;
}

const nv_running_config_entry *nv_running_config_entries(uint32_t *count_out) {
    return nv_running_config_entries_for(&g_running_config, count_out);
}

const nv_running_config_entry *nv_running_config_find_in(const nv_running_config *preview, const char *id) {
    return find_entry(preview, id);
}

const nv_running_config_entry *nv_running_config_find(const char *id) { return find_entry(&g_running_config, id); }

char *nv_running_config_plugin_config_json_for(const nv_running_config *preview, const char *id) {
    const nv_running_config_entry *entry = find_entry(preview, id);
    if (entry == nullptr) return nullptr;
    const cJSON *config = cJSON_GetObjectItemCaseSensitive(entry->document, "config");
    cJSON *copy = config != nullptr ? cJSON_Duplicate(config, true) : cJSON_CreateObject();
    char *text = print_or_null(copy);
    cJSON_Delete(copy);
    return text;
}

char *nv_running_config_plugin_config_json(const char *id) {
    return nv_running_config_plugin_config_json_for(&g_running_config, id);
}

char *nv_rt_plugin_config_json(const char *id) { return nv_running_config_plugin_config_json(id); }

const char *nv_running_config_plugin_path_for(const nv_running_config *preview, const char *id) {
    const nv_running_config_entry *entry = find_entry(preview, id);
    return entry != nullptr && entry->plugin_path[0] != '\0' ? entry->plugin_path : nullptr;
}

const char *nv_running_config_plugin_path(const char *id) {
    return nv_running_config_plugin_path_for(&g_running_config, id);
}
