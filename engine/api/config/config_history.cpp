/* The version history beside the configuration file: one file per version first seen, named
 * "<stamp>-<source>-<version>.jsonc", newest 20 kept. */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/config/config_store.h"
#include "api/config/file_at.h"

namespace {

bool parse_source(const char *text, size_t length, int *source) {
    static const struct {
        const char *word;
        int code;
    } kSources[] = {{"api", NV_CONFIG_SOURCE_API},
                    {"startup", NV_CONFIG_SOURCE_STARTUP},
                    {"external", NV_CONFIG_SOURCE_EXTERNAL}};
    for (const auto &s : kSources) {
        if (strlen(s.word) == length && memcmp(s.word, text, length) == 0) {
            *source = s.code;
            return true;
        }
    }
    return false;
}

/* "<20 digits>-<source>-<64 hex>.jsonc" and nothing else. */
bool parse_name(const char *name, nv_config_history_entry *entry) {
    const size_t length = strlen(name);
    if (length >= NV_CONFIG_HISTORY_NAME_MAX || length < 20 + 1 + 3 + 1 + 64 + 6) return false;
    /* Twenty digits can exceed 64 bits; such a name is no stamp this store ever wrote. */
    uint64_t stamp = 0;
    for (int i = 0; i < 20; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(name[i] - '0');
        if (stamp > (UINT64_MAX - digit) / 10) return false;
        stamp = stamp * 10 + digit;
    }
    if (name[20] != '-') return false;
    const char *source = name + 21;
    const char *dash = strchr(source, '-');
    if (dash == nullptr || !parse_source(source, static_cast<size_t>(dash - source), &entry->source)) return false;
    const char *version = dash + 1;
    if (strlen(version) != 64 + 6 || strcmp(version + 64, ".jsonc") != 0) return false;
    memcpy(entry->version, version, 64);
    entry->version[64] = '\0';
    if (!nv_config_version_valid(entry->version)) return false;
    entry->saved_at_ms = stamp;
    memcpy(entry->name, name, length + 1);
    return true;
}

int open_history(const char *directory, int *fd) {
    *fd = open(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (*fd >= 0) return 0;
    /* O_NOFOLLOW on a link gives ELOOP, or ENOTDIR when combined with O_DIRECTORY on some
     * kernels; both are reported as a link when the name is one. */
    const int e = errno;
    struct stat st;
    if (lstat(directory, &st) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
    return e;
}

/* Every entry of the directory, newest first. */
int scan(int dir_fd, std::vector<nv_config_history_entry> *entries) {
    const int copy = dup(dir_fd);
    if (copy < 0) return errno;
    DIR *dir = fdopendir(copy);
    if (dir == nullptr) {
        const int e = errno;
        close(copy);
        return e;
    }
    rewinddir(dir);
    while (struct dirent *d = readdir(dir)) {
        nv_config_history_entry entry{};
        if (!parse_name(d->d_name, &entry)) continue;
        struct stat st;
        if (fstatat(dir_fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        entry.bytes = static_cast<uint64_t>(st.st_size);
        entries->push_back(entry);
    }
    closedir(dir);
    std::sort(entries->begin(), entries->end(), [](const nv_config_history_entry &a, const nv_config_history_entry &b) {
        if (a.saved_at_ms != b.saved_at_ms) return a.saved_at_ms > b.saved_at_ms;
        return strcmp(a.name, b.name) > 0;
    });
    return 0;
}

uint64_t wall_ms() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

} /* namespace */

int nv_config_history_list(const char *directory, nv_config_history_entries *out) {
    if (out == nullptr) return EINVAL;
    out->count = 0;
    if (directory == nullptr || directory[0] == '\0') return EINVAL;
    int fd;
    const int rc = open_history(directory, &fd);
    if (rc == ENOENT) return 0;
    if (rc != 0) return rc;
    std::vector<nv_config_history_entry> entries;
    const int scanned = scan(fd, &entries);
    close(fd);
    if (scanned != 0) return scanned;
    out->count = std::min<size_t>(entries.size(), NV_CONFIG_HISTORY_KEEP);
    std::copy_n(entries.begin(), out->count, out->entries);
    return 0;
}

int nv_config_history_read(const char *directory, const char *version, char **out_text, size_t *out_length) {
    if (out_text == nullptr || out_length == nullptr) return EINVAL;
    *out_text = nullptr;
    *out_length = 0;
    if (directory == nullptr || directory[0] == '\0') return EINVAL;
    if (!nv_config_version_valid(version)) return ENOENT;
    nv_config_history_entries list;
    int rc = nv_config_history_list(directory, &list);
    if (rc != 0) return rc;
    const nv_config_history_entry *found = nullptr;
    for (size_t i = 0; i < list.count && found == nullptr; ++i)
        if (strcmp(list.entries[i].version, version) == 0) found = &list.entries[i];
    if (found == nullptr) return ENOENT;
    int fd;
    rc = open_history(directory, &fd);
    if (rc != 0) return rc;
    nv_config_file file;
    rc = nvconf::read_at(fd, found->name, NV_CONFIG_STORE_MAX_BYTES, &file);
    close(fd);
    /* An entry removed or replaced by something else since the listing is not there any more. */
    if (rc == ENOENT || rc == ELOOP || rc == EINVAL) return ENOENT;
    if (rc != 0) return rc;
    if (strcmp(file.version, version) != 0) {
        nv_config_file_free(&file);
        return ENOENT;
    }
    *out_text = file.text;
    *out_length = file.length;
    return 0;
}

int nv_config_history_record(const char *directory, const void *data, size_t length, const char *version,
                             int source) {
    if (directory == nullptr || directory[0] == '\0' || !nv_config_version_valid(version) ||
        (data == nullptr && length != 0))
        return EINVAL;
    int fd;
    int rc = open_history(directory, &fd);
    if (rc == ENOENT) {
        if (mkdir(directory, 0700) != 0 && errno != EEXIST) return errno;
        rc = open_history(directory, &fd);
    }
    if (rc != 0) return rc;
    std::vector<nv_config_history_entry> entries;
    rc = scan(fd, &entries);
    if (rc == 0) {
        uint64_t stamp = wall_ms();
        if (!entries.empty() && entries.front().saved_at_ms >= stamp) stamp = entries.front().saved_at_ms + 1;
        char name[NV_CONFIG_HISTORY_NAME_MAX];
        snprintf(name, sizeof name, "%020llu-%s-%s.jsonc", static_cast<unsigned long long>(stamp),
                 nv_config_history_source_name(source), version);
        rc = nvconf::write_durable(fd, name, data, length, 0600, static_cast<gid_t>(-1));
    }
    if (rc == 0 && entries.size() >= NV_CONFIG_HISTORY_KEEP) {
        for (size_t i = NV_CONFIG_HISTORY_KEEP - 1; i < entries.size(); ++i) unlinkat(fd, entries[i].name, 0);
        if (fsync(fd) != 0) rc = errno;
    }
    close(fd);
    return rc;
}

int nv_config_history_note(const char *directory, const nv_config_file *record, const char *running_version) {
    if (record == nullptr) return EINVAL;
    nv_config_history_entries list;
    const int rc = nv_config_history_list(directory, &list);
    if (rc != 0) return rc;
    if (list.count > 0 && strcmp(list.entries[0].version, record->version) == 0) return 0;
    const int source = list.count == 0 && running_version != nullptr && strcmp(running_version, record->version) == 0
                           ? NV_CONFIG_SOURCE_STARTUP
                           : NV_CONFIG_SOURCE_EXTERNAL;
    return nv_config_history_record(directory, record->text, record->length, record->version, source);
}
