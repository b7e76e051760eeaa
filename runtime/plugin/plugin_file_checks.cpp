#include "plugin/plugin_file_checks.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "base/log_line.h"
#include "base/no_throw.h"
#include "nv/nv_config.h"

namespace {

bool canonical_path(const char *path, std::string &out) {
    char *resolved = realpath(path, nullptr);
    if (resolved == nullptr) return false;
    out = resolved;
    std::free(resolved);
    return true;
}

bool writable_by_others(const struct stat &status) { return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

/*
 * A plug-in shipped in the install prefix's plugins/ folder may belong to the user the engine
 * runs as, provided that nothing but that user can change it and the file examined is the one
 * under that folder (by canonical path, and for a pinned descriptor by what the system reports).
 */
bool application_exception_holds(const struct stat &status, const char *path, int fd) {
    const uid_t uid = getuid();
    if (uid == 0 || uid != geteuid() || status.st_uid != uid || writable_by_others(status)) return false;
    char folder[PATH_MAX];
    if (nv_config_macos_app_resource_root(0, folder, sizeof folder) != 1) return false;
    std::string canonical;
    if (!canonical_path(path, canonical)) return false;
    const std::string prefix = std::string(folder) + "/";
    if (canonical.compare(0, prefix.size(), prefix) != 0) return false;
    struct stat again;
    if (lstat(canonical.c_str(), &again) != 0 || !S_ISREG(again.st_mode) || writable_by_others(again) ||
        again.st_uid != uid || again.st_dev != status.st_dev || again.st_ino != status.st_ino)
        return false;
    if (fd >= 0) {
        std::string reported;
        std::string reported_canonical;
        if (!descriptor_reported_path(fd, reported) || !canonical_path(reported.c_str(), reported_canonical) ||
            reported_canonical != canonical)
            return false;
    }
    return true;
}

} /* namespace */

bool descriptor_reported_path(int fd, std::string &out) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = readlink(link, target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return false;
    out.assign(target, static_cast<size_t>(n));
    return true;
}

bool plugin_trust_strict() { return nv_config_get()->plugin_trust_strict; }

int validate_bundle_asset(const char *path, const char *role) {
    struct stat status;
    if (path == nullptr || path[0] == '\0' || lstat(path, &status) != 0 || !S_ISREG(status.st_mode)) {
        NV_LOG_ERR("engine", "Plugin bundle %s is not a regular file: %s", role, path != nullptr ? path : "");
        return -1;
    }
    return 0;
}

int validate_plugin_file(const char *path) {
    struct stat status;
    if (path == nullptr || lstat(path, &status) != 0) {
        NV_LOG_ERR("engine", "Cannot stat plugin: %s", path != nullptr ? path : "");
        return -1;
    }
    if (S_ISLNK(status.st_mode)) {
        NV_LOG_ERR("engine", "Rejecting symlink plugin: %s", path);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        NV_LOG_ERR("engine", "Plugin is not a regular file: %s", path);
        return -1;
    }
    return validate_plugin_stat(&status, path, -1, plugin_trust_strict());
}

int validate_plugin_stat(const struct stat *status, const char *path, int fd, bool strict) {
    if (status == nullptr || path == nullptr) return -1;
    if ((status->st_mode & S_IWOTH) != 0) {
        NV_LOG_ERR("engine", "Plugin is world-writable: %s", path);
        return -1;
    }
    if (strict && (status->st_mode & S_IWGRP) != 0) {
        NV_LOG_ERR("engine", "Plugin is group-writable (strict mode): %s", path);
        return -1;
    }
    if (status->st_uid == 0) return 0;
    const unsigned owner = static_cast<unsigned>(status->st_uid);
    if (!strict) {
        NV_LOG_WARNING("engine", "Plugin not owned by root (uid=%u): %s (permissive mode, allowing)", owner, path);
        return 0;
    }
    if (call_without_throwing(false, [&] { return application_exception_holds(*status, path, fd); })) return 0;
    NV_LOG_ERR("engine", "Plugin not owned by root (uid=%u): %s", owner, path);
    return -1;
}

int capture_plugin_file_identity_fd(nv_plugin_entry *entry, int fd) {
    struct stat status;
    if (entry == nullptr || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) return -1;
    entry->file.device = static_cast<uint64_t>(status.st_dev);
    entry->file.inode = static_cast<uint64_t>(status.st_ino);
    entry->file.size = static_cast<uint64_t>(status.st_size);
    entry->file.mtime_ns =
        static_cast<uint64_t>(status.st_mtim.tv_sec) * 1000000000ull + static_cast<uint64_t>(status.st_mtim.tv_nsec);
    return 0;
}
