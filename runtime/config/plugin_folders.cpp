#include "config/plugin_folders.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/log_line.h"
#include "base/no_throw.h"
#include "config/config_keys.h"
#include "config/install_places.h"

namespace {

constexpr size_t k_folder_max = 255; /* bytes of a configured or canonical folder */
constexpr size_t k_path_max = 1023; /* bytes of any path these checks build */

bool ends_with(const std::string &text, const char *suffix) {
    size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

bool starts_with(const std::string &text, const char *prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

/* realpath into a std::string; false with errno set when it fails. */
bool canonical_path(const char *path, std::string &out) {
    char *resolved = realpath(path, nullptr);
    if (resolved == nullptr) return false;
    out = resolved;
    std::free(resolved);
    return true;
}

/* A directory that is already in canonical form: no link and no "." or ".." on the way. */
bool is_canonical_directory(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    std::string canonical;
    return canonical_path(path.c_str(), canonical) && canonical == path;
}

bool copy_out(const std::string &value, char *destination, size_t capacity) {
    if (value.size() >= capacity) return false;
    std::memcpy(destination, value.c_str(), value.size() + 1);
    return true;
}

std::string join(const std::string &folder, const char *name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

/* One level of the walk to the private override folder. Every level must belong to the
 * user and be closed to writers other than the user; the private levels also to readers. */
bool private_level_ok(const std::string &path, bool private_level) {
    if (path.size() > k_path_max) return false;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != geteuid()) return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    if (private_level && (st.st_mode & 0777) != 0700) return false;
    std::string canonical;
    return canonical_path(path.c_str(), canonical) && canonical == path;
}

/* The effective user's home folder from the user database, or "" when it has none. */
std::string effective_user_home() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw;
    struct passwd *found = nullptr;
    while (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found == nullptr || found->pw_dir == nullptr) return std::string();
    return found->pw_dir;
}

/*
 * A folder that does not exist yet, normalised without following what is not there:
 * the longest existing leading part is made canonical and the rest is cleaned of ".",
 * empty components and "..". Only check mode gets here, so a configuration can name a
 * folder the installer has yet to create.
 */
bool normalise_missing(const std::string &path, std::string &out) {
    if (path.size() > k_path_max) return false;
    std::string base;
    size_t rest_at = 0;
    bool found = false;
    for (size_t slash = path.rfind('/'); slash != std::string::npos && !found;
         slash = slash == 0 ? std::string::npos : path.rfind('/', slash - 1)) {
        std::string lead = slash == 0 ? std::string("/") : path.substr(0, slash);
        if (canonical_path(lead.c_str(), base)) {
            rest_at = slash + 1;
            found = true;
        } else if (errno != ENOENT) {
            return false;
        }
    }
    if (!found) {
        /* A relative path none of whose leading parts exists starts from the working folder. */
        if (!canonical_path(".", base)) return false;
        rest_at = 0;
    }
    std::string combined = base + "/" + path.substr(rest_at);
    if (combined.size() > k_path_max) return false;

    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= combined.size()) {
        size_t end = combined.find('/', start);
        if (end == std::string::npos) end = combined.size();
        std::string part = combined.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    out.clear();
    for (const std::string &part : parts) out += "/" + part;
    if (out.empty()) out = "/";
    return true;
}

struct folder_slot {
    char *value; /* the candidate's 256-byte field */
    const char *member; /* "plugin_root" or "plugin_override_root" */
    const char *key; /* "engine." + member */
    const char *variable; /* environment variable that replaces it */
    bool is_override;
};

/* Steps 1 and 2: relative to the config file's folder, then the environment. */
int place_folder(folder_slot &slot, const char *config_path) {
    const char *slash = config_path != nullptr ? std::strrchr(config_path, '/') : nullptr;
    if (slot.value[0] != '\0' && slot.value[0] != '/' && slash != nullptr) {
        std::string joined(config_path, static_cast<size_t>(slash - config_path));
        joined += "/";
        joined += slot.value;
        if (joined.size() > k_folder_max) {
            config_key_error(slot.key, "%s resolved against %s is longer than %zu bytes", slot.key, config_path,
                             k_folder_max);
            return -1;
        }
        std::memcpy(slot.value, joined.c_str(), joined.size() + 1);
    }
    const char *env = std::getenv(slot.variable);
    if (env != nullptr && env[0] != '\0') {
        size_t len = std::strlen(env);
        if (len > k_folder_max) {
            config_key_error(slot.key, "%s is longer than %zu bytes", slot.variable, k_folder_max);
            return -1;
        }
        std::memcpy(slot.value, env, len + 1);
    }
    return 0;
}

bool has_allowed_prefix(const std::string &path, bool is_override) {
    if (is_override) {
        for (const char *prefix : nv_places::k_plugin_override_root_prefixes)
            if (starts_with(path, prefix)) return true;
    } else {
        for (const char *prefix : nv_places::k_plugin_root_prefixes)
            if (starts_with(path, prefix)) return true;
    }
    return false;
}

bool strict_accepts(const std::string &path, bool is_override) {
    char found[PATH_MAX];
    if (nv_config_macos_app_resource_root(is_override ? 1 : 0, found, sizeof found) == 1 && path == found) return true;
    if (is_override && nv_config_macos_app_resource_root(0, found, sizeof found) == 1) {
        /* Only an installed engine trusts the user's own override folder. */
        std::string home = effective_user_home();
        if (!home.empty() && nv_config_macos_private_override_root(home.c_str(), found, sizeof found) == 1 &&
            path == found)
            return true;
    }
    return has_allowed_prefix(path, is_override);
}

/* Step 3: symlink rule, canonical form and, in strict mode, where the folder may be. */
int verify_folder(folder_slot &slot, bool strict, bool check_mode) {
    struct stat st;
    if (lstat(slot.value, &st) == 0 && S_ISLNK(st.st_mode)) {
        if (strict) {
            config_key_error(slot.key, "engine.%s is a symlink (strict mode): %s", slot.member, slot.value);
            return -1;
        }
        NV_LOG_WARNING("engine", "engine.%s is a symlink (permissive mode, allowing): %s", slot.member, slot.value);
    }

    std::string checked;
    if (canonical_path(slot.value, checked)) {
        if (checked.size() > k_folder_max) {
            config_key_error(slot.key, "engine.%s canonical path too long: %s", slot.member, slot.value);
            return -1;
        }
        std::memcpy(slot.value, checked.c_str(), checked.size() + 1);
    } else {
        int reason = errno;
        /* A missing override folder only means there are no overrides yet. */
        if (slot.is_override && !strict && reason == ENOENT) return 0;
        if (!(check_mode && reason == ENOENT) || !normalise_missing(slot.value, checked)) {
            config_key_error(slot.key, "engine.%s invalid or nonexistent: %s", slot.member, slot.value);
            return -1;
        }
    }

    if (strict && !strict_accepts(checked, slot.is_override)) {
        config_key_error(slot.key, "engine.%s outside allowed prefix (strict mode): %s", slot.member, checked.c_str());
        return -1;
    }
    return 0;
}

} /* namespace */

int install_resource_root_for_executable(const char *executable_path, int override_folder, char *destination,
                                         size_t capacity) {
    return call_without_throwing(0, [&] {
        if (executable_path == nullptr || destination == nullptr || capacity == 0) return 0;
        std::string exe = executable_path;
        const char *suffix = nv_places::k_prefix_executable_suffix;
        if (!ends_with(exe, suffix) || exe.size() <= std::strlen(suffix)) return 0;
        std::string prefix = exe.substr(0, exe.size() - std::strlen(suffix));
        std::string wanted =
            prefix + "/" + (override_folder ? nv_places::k_prefix_plugin_overrides : nv_places::k_prefix_plugins);
        if (wanted.size() > k_path_max) return 0;
        if (!is_canonical_directory(wanted)) return 0;
        return copy_out(wanted, destination, capacity) ? 1 : 0;
    });
}

int nv_config_macos_app_resource_root(int override_folder, char *destination, size_t capacity) {
    return call_without_throwing(0, [&] {
        std::string exe;
        if (!canonical_path(nv_places::k_self_executable, exe)) return 0;
        return install_resource_root_for_executable(exe.c_str(), override_folder, destination, capacity);
    });
}

int nv_config_macos_private_override_root(const char *home_directory, char *destination, size_t capacity) {
    if (home_directory == nullptr || home_directory[0] != '/' || std::strlen(home_directory) > k_path_max) return 0;
    if (destination == nullptr || capacity == 0) return 0;
    return call_without_throwing(0, [&] {
        std::string folder = home_directory;
        std::vector<const char *> levels;
        const char *data_home = std::getenv(nv_places::k_data_home_variable);
        if (data_home != nullptr && data_home[0] == '/') {
            folder = data_home;
        } else {
            for (const char *name : nv_places::k_data_home_under_home) levels.push_back(name);
        }
        levels.push_back(nv_places::k_data_root_folder);
        size_t first_private = levels.size();
        for (const char *name : nv_places::k_private_override_levels) levels.push_back(name);

        if (!private_level_ok(folder, false)) return 0;
        for (size_t i = 0; i < levels.size(); i++) {
            folder = join(folder, levels[i]);
            if (!private_level_ok(folder, i >= first_private)) return 0;
        }
        return copy_out(folder, destination, capacity) ? 1 : 0;
    });
}

int nv_config_resolve_plugin_folders(nv_config *candidate, const char *config_path, bool check_mode) {
    if (candidate == nullptr) return -1;
    return call_without_throwing(-1, [&] {
        folder_slot slots[] = {
            {candidate->plugin_root, "plugin_root", "engine.plugin_root", "NV_PLUGIN_ROOT", false},
            {candidate->plugin_override_root, "plugin_override_root", "engine.plugin_override_root",
             "NV_PLUGIN_OVERRIDE_ROOT", true},
        };
        for (folder_slot &slot : slots)
            if (place_folder(slot, config_path) != 0) return -1;
        for (folder_slot &slot : slots)
            if (slot.value[0] != '\0' && verify_folder(slot, candidate->plugin_trust_strict, check_mode) != 0)
                return -1;
        return 0;
    });
}
