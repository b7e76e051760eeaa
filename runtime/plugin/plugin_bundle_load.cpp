/*
 * Loading the bundles of the running configuration one at a time, and the older scan of a
 * whole plug-in root. Both check by path first (bundle files, the shared object, the hash
 * manifest), then hand plugin.so to the pinned load, which checks the open file again.
 */
#include "plugin/plugin_bundle_load.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include "base/log_line.h"
#include "base/no_throw.h"
#include "nv/nv_running_config.h"
#include "plugin/plugin_file_checks.h"

namespace {

constexpr size_t k_bundle_path_max = 255;

/* The directory's manifest: 0 to go on (with *checked telling whether it is loaded), -1
 * after the refusal's message. */
int load_directory_manifest(const char *directory, bool strict, nv_plugin_hash_manifest *manifest, bool *checked) {
    *checked = false;
    const int state = nv_plugin_hash_load_manifest(directory, manifest);
    if (state == NV_PLUGIN_HASH_MANIFEST_LOADED) {
        *checked = true;
        return 0;
    }
    if (state == NV_PLUGIN_HASH_MANIFEST_CORRUPT) {
        NV_LOG_ERR("engine", "Corrupt/unreadable hash manifest in %s", directory);
        return -1;
    }
    if (strict) {
        NV_LOG_ERR("engine", "No hash manifest in plugin directory (strict mode): %s", directory);
        return -1;
    }
    NV_LOG_WARNING("engine", "No hash manifest in plugin directory (permissive mode, skipping hash checks): %s",
                   directory);
    return 0;
}

bool is_plain_file(const std::string &path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool is_directory_entry(const std::string &path, unsigned char type) {
    if (type == DT_DIR) return true;
    if (type != DT_UNKNOWN && type != DT_LNK) return false;
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool skipped_build_folder(const std::string &name) {
    const std::string suffix = ".so.p";
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return true;
    return name == "meson-private" || name == "meson-info";
}

int discover(const char *root, nv_plugin_entry *entries, uint32_t capacity) {
    DIR *dir = opendir(root);
    if (dir == nullptr) {
        NV_LOG_ERR("engine", "Failed to open plugin directory: %s", root);
        return -1;
    }
    std::vector<std::pair<std::string, unsigned char>> children;
    while (const dirent *child = readdir(dir)) {
        if (child->d_name[0] != '.') children.emplace_back(child->d_name, child->d_type);
    }
    closedir(dir);
    std::sort(children.begin(), children.end());

    const bool strict = plugin_trust_strict();
    nv_plugin_hash_manifest manifest;
    bool checked = false;
    if (load_directory_manifest(root, strict, &manifest, &checked) != 0) return -1;

    uint32_t loaded = 0;
    for (const auto &[name, type] : children) {
        const std::string directory = std::string(root) + "/" + name;
        if (directory.size() > k_bundle_path_max) {
            NV_LOG_ERR("engine", "Plugin bundle path too long: %s", directory.c_str());
            return -1;
        }
        if (!is_directory_entry(directory, type) || skipped_build_folder(name)) continue;
        const std::string config = directory + "/plugin.jsonc";
        const std::string so = directory + "/plugin.so";
        if (config.size() > k_bundle_path_max || so.size() > k_bundle_path_max) {
            NV_LOG_ERR("engine", "Plugin bundle path too long: %s", directory.c_str());
            return -1;
        }
        const bool has_config = is_plain_file(config);
        const bool has_so = is_plain_file(so);
        if (!has_config && !has_so) {
            NV_LOG_ERR("engine", "Plugin root %s contains non-bundle directory %s", root, directory.c_str());
            return -1;
        }
        if (!has_config || !has_so) {
            NV_LOG_ERR("engine", "Malformed plugin bundle %s (requires plugin.jsonc and plugin.so)", directory.c_str());
            return -1;
        }
        if (loaded == capacity) {
            NV_LOG_ERR("engine", "Too many plugins discovered under %s", root);
            return -1;
        }
        if (checked && nv_plugin_hash_verify(so.c_str(), &manifest, strict) != 0) return -1;
        if (nv_plugin_load(&entries[loaded], so.c_str()) != 0) return -1;
        loaded++;
    }
    return static_cast<int>(loaded);
}

} /* namespace */

int nv_plugin_load_bundle(nv_plugin_entry *entry, const nv_running_config_entry *config) {
    if (entry == nullptr || config == nullptr) return -1;
    return plugin_load_bundle_paths(entry, {config->bundle_dir, config->bundle_config_path, config->plugin_path,
                                            config->schema_path, config->override_path});
}

int plugin_load_bundle_paths(nv_plugin_entry *entry, const plugin_bundle_paths &paths) {
    if (entry == nullptr) return -1;
    std::memset(entry, 0, sizeof *entry);
    const bool strict = plugin_trust_strict();
    if (paths.bundle_dir == nullptr || paths.bundle_dir[0] == '\0') {
        NV_LOG_ERR("engine", "Plugin bundle directory is missing");
        return -1;
    }
    struct stat status;
    if (lstat(paths.bundle_dir, &status) != 0 || !S_ISDIR(status.st_mode)) {
        NV_LOG_ERR("engine", "Plugin bundle directory is not readable: %s", paths.bundle_dir);
        return -1;
    }
    if (validate_bundle_asset(paths.config_path, "plugin.jsonc") != 0 ||
        validate_bundle_asset(paths.schema_path, "config.schema.json") != 0)
        return -1;
    if (paths.override_path != nullptr && paths.override_path[0] != '\0' &&
        validate_bundle_asset(paths.override_path, "operator override") != 0)
        return -1;
    if (validate_plugin_file(paths.so_path) != 0) return -1;
    nv_plugin_hash_manifest manifest;
    bool checked = false;
    if (load_directory_manifest(paths.bundle_dir, strict, &manifest, &checked) != 0) return -1;
    if (checked && nv_plugin_hash_verify(paths.so_path, &manifest, strict) != 0) return -1;
    return nv_plugin_load(entry, paths.so_path);
}

int nv_plugin_discover(const char *root, nv_plugin_entry *entries, uint32_t capacity) {
    if (root == nullptr || entries == nullptr) return -1;
    return call_without_throwing(-1, [&] { return discover(root, entries, capacity); });
}
