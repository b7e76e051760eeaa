/* Plug-in bundles and operator overrides read into sorted running-configuration entries. */
#include "config/plugin_config_sources.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <dirent.h>
#include <sys/stat.h>

#include "base/log_line.h"
#include "nv/nv_config.h"
#include "nv/nv_config_diag.h"

namespace {

constexpr size_t kIdMax = NV_RUNNING_CONFIG_ID_BYTES - 1;
constexpr int kMergeDepthLimit = 17;

/* Paths are kept cut to 255 bytes; the suffix checks below then refuse a cut one. */
void copy_path(char (&destination)[NV_RUNNING_CONFIG_PATH_BYTES], const char *path) {
    std::snprintf(destination, sizeof destination, "%s", path != nullptr ? path : "");
}

bool ends_with(const char *text, const char *suffix) {
    const size_t n = std::strlen(text), m = std::strlen(suffix);
    return n >= m && std::memcmp(text + n - m, suffix, m) == 0;
}

bool is_regular(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char *last_component(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

/* Sets document[name] to item (which it takes), replacing or adding the member. */
bool set_member(cJSON *document, const char *name, cJSON *item) {
    if (item == nullptr) return false;
    if (cJSON_GetObjectItemCaseSensitive(document, name) != nullptr)
        return cJSON_ReplaceItemInObjectCaseSensitive(document, name, item) != 0;
    return cJSON_AddItemToObject(document, name, item) != 0;
}

/* Every member of the bundle document, in document order. */
int check_bundle_members(const cJSON *document, const char *path) {
    for (const cJSON *member = document->child; member != nullptr; member = member->next) {
        const char *name = member->string;
        uint32_t order = 0;
        if (std::strcmp(name, "id") == 0) {
            if (!cJSON_IsString(member) || member->valuestring[0] == '\0') {
                plugin_config_error("Plugin bundle %s has invalid id", path);
                return -1;
            }
        } else if (std::strcmp(name, "enabled") == 0) {
            if (!cJSON_IsBool(member)) {
                plugin_config_error("Plugin bundle %s has non-boolean enabled", path);
                return -1;
            }
        } else if (std::strcmp(name, "order") == 0) {
            if (!json_is_nonnegative_u32(member, &order)) {
                plugin_config_error("Plugin bundle %s has invalid order", path);
                return -1;
            }
        } else if (std::strcmp(name, "config") == 0) {
            if (!cJSON_IsObject(member)) {
                plugin_config_error("Plugin bundle %s has non-object config", path);
                return -1;
            }
        } else {
            plugin_config_error("Plugin bundle %s contains unsupported field '%s'", path, name);
            return -1;
        }
    }
    return 0;
}

int check_override_members(const cJSON *override, const char *path) {
    for (const cJSON *member = override->child; member != nullptr; member = member->next) {
        const char *name = member->string;
        uint32_t order = 0;
        const char *problem = nullptr;
        if (std::strcmp(name, "id") == 0) {
            if (!cJSON_IsString(member)) problem = "has non-string id";
        } else if (std::strcmp(name, "enabled") == 0) {
            if (!cJSON_IsBool(member)) problem = "has non-boolean enabled";
        } else if (std::strcmp(name, "order") == 0) {
            if (!json_is_nonnegative_u32(member, &order)) problem = "has invalid order";
        } else if (std::strcmp(name, "config") == 0) {
            if (!cJSON_IsObject(member)) problem = "has non-object config";
        } else {
            plugin_config_error("Plugin override %s contains unsupported field '%s'", path, name);
            return -1;
        }
        if (problem != nullptr) {
            plugin_config_error("Plugin override %s %s", path, problem);
            return -1;
        }
    }
    return 0;
}

int validate_bundle_config(const cJSON *schema, const cJSON *document, const char *label) {
    return validate_json_against_schema_internal(schema, cJSON_GetObjectItemCaseSensitive(document, "config"), label,
                                                 false);
}

/* Reads the override files of the override root into the entries. */
int read_overrides(const char *root, nv_running_config_entry *entries, uint32_t count) {
    if (root[0] == '\0') return 0;
    DIR *dir = ::opendir(root);
    if (dir == nullptr) {
        if (errno == ENOENT) return 0;
        plugin_config_error("Failed to open local plugins config dir: %s", root);
        return -1;
    }
    int rc = 0;
    while (rc == 0) {
        const dirent *d = ::readdir(dir);
        if (d == nullptr) break;
        const char *name = d->d_name;
        const size_t length = std::strlen(name);
        if (name[0] == '.' || length < 6 || !ends_with(name, ".jsonc")) continue;
        const std::string path = std::string(root) + "/" + name;
        const std::string id(name, length - 6);
        if (id.size() > kIdMax) {
            plugin_config_error("Plugin override %s id '%.*s' exceeds max length %zu", path.c_str(),
                                static_cast<int>(id.size()), name, kIdMax);
            rc = -1;
            break;
        }
        cJSON *override = nv_config_load_json(path.c_str());
        if (override == nullptr) {
            rc = -1;
            break;
        }
        const cJSON *declared = cJSON_GetObjectItemCaseSensitive(override, "id");
        nv_running_config_entry *entry = nullptr;
        for (uint32_t i = 0; i < count && entry == nullptr; i++)
            if (id == entries[i].id) entry = &entries[i];
        if (cJSON_IsString(declared) && id != declared->valuestring) {
            plugin_config_error("Plugin override %s id '%s' does not match filename '%s'", path.c_str(),
                                declared->valuestring, id.c_str());
            rc = -1;
        } else if (entry == nullptr) {
            plugin_config_error("Plugin override %s targets unknown plugin %s", path.c_str(), id.c_str());
            rc = -1;
        } else {
            rc = merge_local_override_into_entry(entry, path.c_str(), override);
        }
        cJSON_Delete(override);
    }
    ::closedir(dir);
    return rc;
}

} /* namespace */

void plugin_config_error(const char *format, ...) {
    char message[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    NV_LOG_ERR("engine", "%s", message);
    nv_config_diag_add(nullptr, 0, message);
}

bool json_is_nonnegative_u32(const cJSON *value, uint32_t *out) {
    if (!cJSON_IsNumber(value)) return false;
    const double v = value->valuedouble;
    if (!(v >= 0 && v <= 4294967295.0) || v != static_cast<double>(static_cast<uint32_t>(v))) return false;
    if (out != nullptr) *out = static_cast<uint32_t>(v);
    return true;
}

bool compare_entries_by_order(const nv_running_config_entry &a, const nv_running_config_entry &b) {
    if (a.order != b.order) return a.order < b.order;
    return std::strcmp(a.id, b.id) < 0;
}

void sort_plugin_entries(nv_running_config_entry *entries, uint32_t count) {
    std::sort(entries, entries + count, compare_entries_by_order);
}

void free_plugin_entries(nv_running_config_entry *entries, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        cJSON_Delete(entries[i].document);
        std::memset(&entries[i], 0, sizeof entries[i]);
    }
}

cJSON *load_bundle_schema_file(const char *path) {
    if (!is_regular(path)) {
        plugin_config_error("Plugin bundle missing config.schema.json: %s", path);
        return nullptr;
    }
    cJSON *schema = nv_config_load_json(path);
    if (schema == nullptr) {
        plugin_config_error("Failed to load plugin bundle schema JSON: %s", path);
        return nullptr;
    }
    const char *problem = nullptr;
    const cJSON *type = cJSON_GetObjectItemCaseSensitive(schema, "type");
    if (!cJSON_IsObject(schema))
        problem = "Plugin bundle schema %s is not a JSON object";
    else if (type != nullptr && !(cJSON_IsString(type) && std::strcmp(type->valuestring, "object") == 0))
        problem = "Plugin bundle schema %s must declare top-level type \"object\"";
    if (problem != nullptr) {
        plugin_config_error(problem, path);
        cJSON_Delete(schema);
        return nullptr;
    }
    return schema;
}

int add_vendor_plugin_entry(nv_running_config_entry *entries, uint32_t *count, const char *bundle_dir,
                            const char *bundle_config_path, const char *plugin_path, const char *schema_path,
                            cJSON *document) {
    nv_running_config_entry entry{};
    copy_path(entry.bundle_dir, bundle_dir);
    copy_path(entry.bundle_config_path, bundle_config_path);
    copy_path(entry.plugin_path, plugin_path);
    copy_path(entry.schema_path, schema_path);
    const char *path = entry.bundle_config_path;
    const cJSON *id = cJSON_GetObjectItemCaseSensitive(document, "id");
    const cJSON *order = cJSON_GetObjectItemCaseSensitive(document, "order");
    auto refuse = [&](const char *format, auto... args) {
        plugin_config_error(format, args...);
        cJSON_Delete(document);
        return -1;
    };
    if (*count >= NV_RUNNING_CONFIG_MAX_ENTRIES)
        return refuse("Too many plugin config files (max %u)", unsigned{NV_RUNNING_CONFIG_MAX_ENTRIES});
    if (!ends_with(entry.bundle_config_path, "/plugin.jsonc"))
        return refuse("Plugin bundle config path must end in /plugin.jsonc: %s", path);
    if (!ends_with(entry.plugin_path, "/plugin.so"))
        return refuse("Plugin bundle shared object path must end in /plugin.so: %s", entry.plugin_path);
    if (!ends_with(entry.schema_path, "/config.schema.json"))
        return refuse("Plugin bundle schema path must end in /config.schema.json: %s", entry.schema_path);
    if (!cJSON_IsObject(document)) return refuse("Plugin bundle config %s is not a JSON object", path);
    if (!cJSON_IsString(id) || id->valuestring[0] == '\0')
        return refuse("Plugin bundle %s missing valid %s", path, "id");
    if (std::strlen(id->valuestring) > kIdMax)
        return refuse("Plugin bundle %s %s '%s' exceeds max length %zu", path, "id", id->valuestring, kIdMax);
    if (!cJSON_IsBool(cJSON_GetObjectItemCaseSensitive(document, "enabled")))
        return refuse("Plugin bundle %s missing boolean enabled", path);
    if (order != nullptr && !json_is_nonnegative_u32(order, &entry.order))
        return refuse("Plugin bundle %s has invalid order", path);
    if (!cJSON_IsObject(cJSON_GetObjectItemCaseSensitive(document, "config")))
        return refuse("Plugin bundle %s missing object config", path);
    if (check_bundle_members(document, path) != 0) {
        cJSON_Delete(document);
        return -1;
    }
    if (std::strcmp(last_component(entry.bundle_dir), id->valuestring) != 0)
        return refuse("Plugin bundle dir %s does not match bundle id %s", entry.bundle_dir, id->valuestring);
    for (uint32_t i = 0; i < *count; i++)
        if (std::strcmp(entries[i].id, id->valuestring) == 0)
            return refuse("Duplicate plugin bundle id %s in %s and %s", id->valuestring, path,
                          entries[i].bundle_config_path);
    entry.enabled = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(document, "enabled")) ? 1 : 0;
    std::memcpy(entry.id, id->valuestring, std::strlen(id->valuestring) + 1);
    copy_path(entry.vendor_config_path, entry.bundle_config_path);
    entry.document = document;
    entries[(*count)++] = entry;
    return 0;
}

int read_plugin_bundle(const char *bundle_dir, nv_running_config_entry *entries, uint32_t *count) {
    const std::string dir = bundle_dir;
    const std::string config_path = dir + "/plugin.jsonc", so_path = dir + "/plugin.so",
                      schema_path = dir + "/config.schema.json";
    if (!is_regular(config_path)) {
        plugin_config_error("Plugin bundle missing plugin.jsonc: %s", bundle_dir);
        return -1;
    }
    if (!is_regular(so_path)) {
        plugin_config_error("Plugin bundle missing plugin.so: %s", bundle_dir);
        return -1;
    }
    cJSON *schema = load_bundle_schema_file(schema_path.c_str());
    if (schema == nullptr) return -1;
    cJSON *document = nv_config_load_json(config_path.c_str());
    int rc = -1;
    if (document == nullptr) {
        rc = -1;
    } else if (!cJSON_IsObject(document)) {
        plugin_config_error("Plugin bundle config %s is not a JSON object", config_path.c_str());
    } else if (!cJSON_IsObject(cJSON_GetObjectItemCaseSensitive(document, "config"))) {
        plugin_config_error("Plugin bundle %s missing object config", config_path.c_str());
    } else if (validate_bundle_config(schema, document, config_path.c_str()) == 0) {
        rc = add_vendor_plugin_entry(entries, count, bundle_dir, config_path.c_str(), so_path.c_str(),
                                     schema_path.c_str(), document);
        document = nullptr;
    }
    cJSON_Delete(document);
    cJSON_Delete(schema);
    return rc;
}

int load_plugin_configs(const cJSON *engine_json, const char *label, nv_running_config_entry *entries,
                        uint32_t *count_out) {
    if (entries == nullptr || count_out == nullptr) return -1;
    *count_out = 0;
    const char *name = label != nullptr ? label : "";
    if (!cJSON_IsObject(engine_json)) {
        plugin_config_error("Engine config %s is not a JSON object", name);
        return -1;
    }
    for (const char *legacy : {"load_order", "dissectors", "modules"}) {
        if (cJSON_GetObjectItemCaseSensitive(engine_json, legacy) != nullptr) {
            plugin_config_error("Engine config %s contains legacy key '%s'; use unified plugin bundles", name, legacy);
            return -1;
        }
    }
    const nv_config *config = nv_config_get();
    DIR *dir = ::opendir(config->plugin_root);
    if (dir == nullptr) {
        plugin_config_error("Failed to open plugins config dir: %s", config->plugin_root);
        return -1;
    }
    uint32_t count = 0;
    int rc = 0;
    while (rc == 0) {
        const dirent *d = ::readdir(dir);
        if (d == nullptr) break;
        if (d->d_name[0] == '.') continue;
        const std::string bundle = std::string(config->plugin_root) + "/" + d->d_name;
        if (!is_directory(bundle)) continue;
        rc = read_plugin_bundle(bundle.c_str(), entries, &count);
    }
    ::closedir(dir);
    if (rc == 0) {
        sort_plugin_entries(entries, count);
        rc = read_overrides(config->plugin_override_root, entries, count);
    }
    if (rc != 0) {
        free_plugin_entries(entries, count);
        return -1;
    }
    sort_plugin_entries(entries, count);
    *count_out = count;
    return 0;
}

int deep_merge_object_r(cJSON *target, const cJSON *source, int depth) {
    if (depth >= kMergeDepthLimit || !cJSON_IsObject(target) || !cJSON_IsObject(source)) return -1;
    for (const cJSON *member = source->child; member != nullptr; member = member->next) {
        if (member->string == nullptr) return -1;
        cJSON *existing = cJSON_GetObjectItemCaseSensitive(target, member->string);
        if (existing != nullptr && cJSON_IsObject(existing) && cJSON_IsObject(member)) {
            if (deep_merge_object_r(existing, member, depth + 1) != 0) return -1;
            continue;
        }
        if (!set_member(target, member->string, cJSON_Duplicate(member, true))) return -1;
    }
    return 0;
}

int merge_local_override_into_entry(nv_running_config_entry *entry, const char *override_path, const cJSON *override) {
    if (entry == nullptr || override_path == nullptr) return -1;
    if (entry->override_path[0] != '\0') {
        plugin_config_error("Duplicate plugin override for %s in %s and %s", entry->id, override_path,
                            entry->override_path);
        return -1;
    }
    if (!cJSON_IsObject(override)) {
        plugin_config_error("Plugin override %s is not a JSON object", override_path);
        return -1;
    }
    if (check_override_members(override, override_path) != 0) return -1;
    cJSON *document = entry->document;
    if (const cJSON *enabled = cJSON_GetObjectItemCaseSensitive(override, "enabled")) {
        if (!set_member(document, "enabled", cJSON_CreateBool(cJSON_IsTrue(enabled)))) {
            plugin_config_error("Failed to update enabled override for %s", entry->id);
            return -1;
        }
        entry->enabled = cJSON_IsTrue(enabled) ? 1 : 0;
    }
    if (const cJSON *order = cJSON_GetObjectItemCaseSensitive(override, "order")) {
        uint32_t value = 0;
        json_is_nonnegative_u32(order, &value);
        if (!set_member(document, "order", cJSON_CreateNumber(value))) {
            plugin_config_error("Failed to update order override for %s", entry->id);
            return -1;
        }
        entry->order = value;
    }
    if (const cJSON *config = cJSON_GetObjectItemCaseSensitive(override, "config")) {
        cJSON *target = cJSON_GetObjectItemCaseSensitive(document, "config");
        if (target == nullptr) {
            target = cJSON_AddObjectToObject(document, "config");
            if (target == nullptr) {
                plugin_config_error("Failed to create config object for %s", entry->id);
                return -1;
            }
        } else if (!cJSON_IsObject(target)) {
            plugin_config_error("Vendor config for %s has non-object config section", entry->id);
            return -1;
        }
        if (deep_merge_object_r(target, config, 0) != 0) {
            plugin_config_error("Failed to merge override %s into %s", override_path, entry->id);
            return -1;
        }
    }
    cJSON *schema = load_bundle_schema_file(entry->schema_path);
    if (schema == nullptr) return -1;
    const int rc = validate_bundle_config(schema, document, entry->bundle_config_path);
    cJSON_Delete(schema);
    if (rc != 0) return -1;
    copy_path(entry->override_path, override_path);
    copy_path(entry->config_source_path, override_path);
    return 0;
}
