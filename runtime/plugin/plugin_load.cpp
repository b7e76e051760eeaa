/*
 * The pinned load of one plugin.so. The file is opened once, every check (type, ownership,
 * hash, image examination) runs on that open descriptor, and the dynamic loader maps the same
 * inode through /proc/self/fd/N: a file renamed over the path after the checks is never mapped.
 * The build id of the mapped image is compared with the examined one as well, since the loader
 * matches already-loaded objects by name first and a name like /proc/self/fd/N is reused.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/log_line.h"
#include "nv/nv_plugin_loader.h"
#include "plugin/plugin_descriptor_rules.h"
#include "plugin/plugin_file_checks.h"
#include "plugin/plugin_image.h"
#include "plugin/plugin_load_pause.h"

void (*g_plugin_load_pause_for_test)(const char *so_path) = nullptr;

namespace {

constexpr size_t k_so_path_max = 255;

struct loaded_handle {
    void *handle;
    int fd;
    char path[k_so_path_max + 1];
};

loaded_handle g_loaded[NV_PLUGIN_LOADED_HANDLES_MAX];
uint32_t g_loaded_count = 0;

void copy_text(char *destination, size_t capacity, const char *text) {
    const size_t n = strnlen(text, capacity - 1);
    std::memcpy(destination, text, n);
    destination[n] = '\0';
}

/* The folder of the shared object, as its manifest is looked up. */
std::string folder_of(const char *path) {
    const char *slash = std::strrchr(path, '/');
    if (slash == nullptr) return ".";
    if (slash == path) return "/";
    return std::string(path, static_cast<size_t>(slash - path));
}

int check_manifest(int fd, const char *path, bool strict) {
    nv_plugin_hash_manifest manifest;
    const int state = nv_plugin_hash_load_manifest(folder_of(path).c_str(), &manifest);
    if (state == NV_PLUGIN_HASH_MANIFEST_LOADED) return nv_plugin_hash_verify_fd(fd, path, &manifest, strict);
    if (state == NV_PLUGIN_HASH_MANIFEST_CORRUPT) return -1;
    if (strict) {
        NV_LOG_ERR("engine", "No hash manifest for pinned plugin (strict mode): %s", path);
        return -1;
    }
    NV_LOG_WARNING("engine", "No hash manifest for pinned plugin (permissive mode, allowing): %s", path);
    return 0;
}

int record_handle(void *handle, int fd, const char *path) {
    if (g_loaded_count == NV_PLUGIN_LOADED_HANDLES_MAX) {
        NV_LOG_ERR("engine", "Too many loaded plugins (max %u); cannot track %s", NV_PLUGIN_LOADED_HANDLES_MAX, path);
        return -1;
    }
    for (uint32_t i = 0; i < g_loaded_count; i++) {
        if (g_loaded[i].handle == handle) {
            NV_LOG_ERR("engine", "Plugin %s resolved to the already-loaded object %s", path, g_loaded[i].path);
            return -1;
        }
    }
    loaded_handle &slot = g_loaded[g_loaded_count++];
    slot.handle = handle;
    slot.fd = fd;
    copy_text(slot.path, sizeof slot.path, path);
    return 0;
}

/* Steps after the file is pinned; the caller closes fd (and the library) on failure. */
int load_pinned(nv_plugin_entry *entry, int fd, const char *path, bool strict, void **handle_out) {
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        NV_LOG_ERR("engine", "Plugin is not a pinned regular file: %s", path);
        return -1;
    }
    if (validate_plugin_stat(&status, path, fd, strict) != 0) return -1;
    if (std::strlen(path) > k_so_path_max) return -1;
    if (check_manifest(fd, path, strict) != 0) return -1;
    std::string reported;
    if (!descriptor_reported_path(fd, reported)) return -1;

    size_t descriptor_size = 0;
    plugin_image_id examined{};
    if (plugin_descriptor_symbol_size_fd(fd, path, &descriptor_size, &examined) != 0) {
        NV_LOG_ERR("engine", "Plugin %s has no unique defined exported nv_plugin object", path);
        return -1;
    }
    if (g_plugin_load_pause_for_test != nullptr) g_plugin_load_pause_for_test(path);

    char pinned[64];
    std::snprintf(pinned, sizeof pinned, "/proc/self/fd/%d", fd);
    void *handle = dlopen(pinned, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        NV_LOG_ERR("engine", "dlopen failed for %s: %s", path, why != nullptr ? why : "unknown error");
        return -1;
    }
    *handle_out = handle;
    const auto *descriptor = static_cast<const nv_plugin *>(dlsym(handle, "nv_plugin"));
    if (descriptor == nullptr) {
        NV_LOG_ERR("engine", "Plugin %s missing nv_plugin", path);
        return -1;
    }
    plugin_image_id mapped{};
    if (plugin_loaded_image_id(descriptor, &mapped) != 0 || !(mapped == examined)) {
        NV_LOG_ERR("engine", "Plugin %s changed between validation and load (UUID mismatch)", path);
        return -1;
    }
    if (plugin_descriptor_version_check(descriptor, descriptor_size, path) != 0) return -1;
    if (descriptor_size < NV_PLUGIN_DESCRIPTOR_SIZE) {
        NV_LOG_ERR("engine", "Plugin %s nv_plugin descriptor is smaller than %zu bytes", path,
                   size_t{NV_PLUGIN_DESCRIPTOR_SIZE});
        return -1;
    }
    if (descriptor_size != NV_PLUGIN_DESCRIPTOR_SIZE) {
        NV_LOG_ERR("engine", "Plugin %s nv_plugin descriptor is larger than %zu bytes", path,
                   size_t{NV_PLUGIN_DESCRIPTOR_SIZE});
        return -1;
    }
    if (nv_plugin_validate_descriptor(descriptor, path) != 0) return -1;

    entry->handle = handle;
    entry->descriptor = descriptor;
    copy_text(entry->id, sizeof entry->id, descriptor->id);
    copy_text(entry->so_path, sizeof entry->so_path, path);
    if (capture_plugin_file_identity_fd(entry, fd) != 0) return -1;
    return record_handle(handle, fd, path);
}

} /* namespace */

int nv_plugin_load(nv_plugin_entry *entry, const char *so_path) {
    if (entry == nullptr) return -1;
    std::memset(entry, 0, sizeof *entry);
    if (so_path == nullptr) return -1;
    const bool strict = plugin_trust_strict();
    if (validate_plugin_file(so_path) != 0) return -1;
    const int fd = open(so_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    void *handle = nullptr;
    if (load_pinned(entry, fd, so_path, strict, &handle) == 0) return 0;
    if (handle != nullptr) dlclose(handle);
    close(fd);
    std::memset(entry, 0, sizeof *entry);
    return -1;
}

void nv_plugin_unload_handle(void *handle) {
    if (handle == nullptr) return;
    for (uint32_t i = 0; i < g_loaded_count; i++) {
        if (g_loaded[i].handle != handle) continue;
        dlclose(g_loaded[i].handle);
        if (g_loaded[i].fd != -1) close(g_loaded[i].fd);
        g_loaded_count--;
        if (i != g_loaded_count) g_loaded[i] = g_loaded[g_loaded_count];
        std::memset(&g_loaded[g_loaded_count], 0, sizeof g_loaded[0]);
        return;
    }
}

void nv_plugin_unload_all(void) {
    while (g_loaded_count > 0) {
        loaded_handle &slot = g_loaded[--g_loaded_count];
        dlclose(slot.handle);
        if (slot.fd != -1) close(slot.fd);
    }
    std::memset(g_loaded, 0, sizeof g_loaded);
}
