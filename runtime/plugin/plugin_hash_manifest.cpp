/*
 * The bundle's hash manifest (.manifest.sha256) and the digest check of plugin.so against it.
 * Digests come from the runtime's own SHA-256 so the check does not hang on a crypto library.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "base/hex.h"
#include "base/log_line.h"
#include "nv/nv_plugin_loader.h"
#include "plugin/plugin_sha256.h"

namespace {

constexpr size_t k_manifest_path_max = 1024; /* "%s/%s" of this many bytes or more is refused */
constexpr size_t k_line_piece = 512; /* a line is read in pieces of at most 511 bytes */
constexpr size_t k_read_chunk = 4096;
constexpr char k_prefix[] = "sha256:";
constexpr size_t k_prefix_len = sizeof k_prefix - 1;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

enum class line_result { skip, entry, corrupt };

/* One piece of the manifest; adds its entry to the record or logs why the manifest is corrupt. */
line_result read_line(char *line, const char *path, nv_plugin_hash_manifest *manifest) {
    size_t end = std::strlen(line);
    while (end > 0 && is_space(line[end - 1])) line[--end] = '\0';
    char *text = line;
    while (is_space(*text)) text++;
    if (*text == '\0' || *text == '#') return line_result::skip;

    if (std::strncmp(text, k_prefix, k_prefix_len) != 0) {
        NV_LOG_ERR("engine", "Malformed hash manifest line in %s: %s", path, text);
        return line_result::corrupt;
    }
    const char *digest = text + k_prefix_len;
    size_t digits = 0;
    while (digits < 64 && hex_value(static_cast<unsigned char>(digest[digits])) >= 0) digits++;
    const char *name = digest + digits;
    if (digits < 64 || !is_space(*name)) {
        NV_LOG_ERR("engine", "Malformed hash manifest entry in %s: %s", path, text);
        return line_result::corrupt;
    }
    while (is_space(*name)) name++;
    if (*name == '\0') {
        NV_LOG_ERR("engine", "Malformed hash manifest entry in %s: %s", path, text);
        return line_result::corrupt;
    }
    if (std::strlen(name) > NV_PLUGIN_HASH_NAME_MAX) {
        NV_LOG_ERR("engine", "Hash manifest filename too long in %s: %s", path, name);
        return line_result::corrupt;
    }
    if (manifest->count == NV_PLUGIN_HASH_MANIFEST_ENTRIES) {
        NV_LOG_ERR("engine", "Hash manifest exceeds %u entries: %s", NV_PLUGIN_HASH_MANIFEST_ENTRIES, path);
        return line_result::corrupt;
    }
    for (uint32_t i = 0; i < manifest->count; i++) {
        if (std::strcmp(manifest->entries[i].name, name) == 0) {
            NV_LOG_ERR("engine", "Duplicate hash manifest entry in %s: %s", path, name);
            return line_result::corrupt;
        }
    }
    nv_plugin_hash_entry &entry = manifest->entries[manifest->count++];
    std::strcpy(entry.name, name);
    for (size_t i = 0; i < 64; i++) {
        const char c = digest[i];
        entry.digest[i] = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    entry.digest[64] = '\0';
    return line_result::entry;
}

const nv_plugin_hash_entry *find_entry(const nv_plugin_hash_manifest *manifest, const char *path) {
    const char *slash = std::strrchr(path, '/');
    const char *base = slash != nullptr ? slash + 1 : path;
    for (uint32_t i = 0; i < manifest->count; i++)
        if (std::strcmp(manifest->entries[i].name, base) == 0) return &manifest->entries[i];
    return nullptr;
}

/* Reads fd to its end (from offset 0 when pinned) into the digest; false with errno set. */
bool digest_descriptor(int fd, bool from_start, char hex[65]) {
    plugin_sha256 context;
    plugin_sha256_init(&context);
    unsigned char buffer[k_read_chunk];
    off_t offset = 0;
    for (;;) {
        const ssize_t got = from_start ? pread(fd, buffer, sizeof buffer, offset) : read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        plugin_sha256_update(&context, buffer, static_cast<size_t>(got));
        offset += got;
    }
    uint8_t digest[32];
    plugin_sha256_final(&context, digest);
    plugin_sha256_hex(digest, hex);
    return true;
}

struct verify_messages {
    const char *missing;
    const char *missing_permissive;
    const char *mismatch;
};

constexpr verify_messages k_by_path = {"Plugin missing from hash manifest: %s",
                                       "Plugin missing from hash manifest (permissive mode, allowing): %s",
                                       "Plugin hash mismatch: %s"};
constexpr verify_messages k_by_descriptor = {"Pinned plugin missing from hash manifest: %s",
                                             "Pinned plugin missing from hash manifest (permissive mode, allowing): %s",
                                             "Pinned plugin hash mismatch: %s"};

/* Step 1 and 2 of a verification: the listed entry, or null with the verdict in *result. */
const nv_plugin_hash_entry *listed_entry(const char *path, const nv_plugin_hash_manifest *manifest, int strict,
                                         const verify_messages &messages, int *result) {
    *result = -1;
    if (path == nullptr || manifest == nullptr || manifest->state != NV_PLUGIN_HASH_MANIFEST_LOADED) return nullptr;
    const nv_plugin_hash_entry *entry = find_entry(manifest, path);
    if (entry != nullptr) return entry;
    if (strict) {
        NV_LOG_ERR("engine", messages.missing, path);
    } else {
        NV_LOG_WARNING("engine", messages.missing_permissive, path);
        *result = 0;
    }
    return nullptr;
}

} /* namespace */

int nv_plugin_hash_load_manifest(const char *directory, nv_plugin_hash_manifest *manifest) {
    if (directory == nullptr || manifest == nullptr) return NV_PLUGIN_HASH_MANIFEST_CORRUPT;
    std::memset(manifest, 0, sizeof *manifest);
    char path[k_manifest_path_max];
    const int n = std::snprintf(path, sizeof path, "%s/%s", directory, ".manifest.sha256");
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        NV_LOG_ERR("engine", "Hash manifest path too long: %s", directory);
        manifest->state = NV_PLUGIN_HASH_MANIFEST_CORRUPT;
        return NV_PLUGIN_HASH_MANIFEST_CORRUPT;
    }
    FILE *file = std::fopen(path, "re");
    if (file == nullptr) {
        if (errno == ENOENT) return NV_PLUGIN_HASH_MANIFEST_NONE;
        NV_LOG_ERR("engine", "Failed to open hash manifest %s: %s", path, std::strerror(errno));
        manifest->state = NV_PLUGIN_HASH_MANIFEST_CORRUPT;
        return NV_PLUGIN_HASH_MANIFEST_CORRUPT;
    }
    bool corrupt = false;
    char line[k_line_piece];
    while (!corrupt && std::fgets(line, sizeof line, file) != nullptr)
        corrupt = read_line(line, path, manifest) == line_result::corrupt;
    if (!corrupt && std::ferror(file)) {
        NV_LOG_ERR("engine", "Failed to read hash manifest %s: %s", path, std::strerror(errno));
        corrupt = true;
    }
    std::fclose(file);
    if (corrupt) {
        std::memset(manifest, 0, sizeof *manifest);
        manifest->state = NV_PLUGIN_HASH_MANIFEST_CORRUPT;
        return NV_PLUGIN_HASH_MANIFEST_CORRUPT;
    }
    manifest->state = NV_PLUGIN_HASH_MANIFEST_LOADED;
    return NV_PLUGIN_HASH_MANIFEST_LOADED;
}

int nv_plugin_hash_verify(const char *path, const nv_plugin_hash_manifest *manifest, int strict) {
    int result;
    const nv_plugin_hash_entry *entry = listed_entry(path, manifest, strict, k_by_path, &result);
    if (entry == nullptr) return result;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        NV_LOG_ERR("engine", "Failed to open plugin for hash verification: %s (%s)", path, std::strerror(errno));
        return -1;
    }
    char hex[65];
    const bool read_ok = digest_descriptor(fd, false, hex);
    const int read_errno = errno;
    close(fd);
    if (!read_ok) {
        NV_LOG_ERR("engine", "Failed to read plugin for hash verification: %s (%s)", path, std::strerror(read_errno));
        return -1;
    }
    if (std::strcmp(hex, entry->digest) != 0) {
        NV_LOG_ERR("engine", k_by_path.mismatch, path);
        return -1;
    }
    return 0;
}

int nv_plugin_hash_verify_fd(int fd, const char *path, const nv_plugin_hash_manifest *manifest, int strict) {
    int result;
    const nv_plugin_hash_entry *entry = listed_entry(path, manifest, strict, k_by_descriptor, &result);
    if (entry == nullptr) return result;
    char hex[65];
    if (!digest_descriptor(fd, true, hex)) {
        NV_LOG_ERR("engine", "Failed to read pinned plugin for hash verification: %s (%s)", path, std::strerror(errno));
        return -1;
    }
    if (std::strcmp(hex, entry->digest) != 0) {
        NV_LOG_ERR("engine", k_by_descriptor.mismatch, path);
        return -1;
    }
    return 0;
}
