/* Retention of one source of the Parquet store. Files that belong together (a flows file and
 * the usage file of the same stem) go together, oldest first, and only as far as the age and
 * size limits require. Failures leave files in place for the next pass. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "nv/nv_parquet_store.h"
#include "store/parquet_retention.h"

namespace {

constexpr const char *kShipped = ".shipped";

struct Listed {
    std::string day;
    std::string name;
    nv_parquet_file_name parsed;
    uint64_t size;
    bool shipped;
};

struct Group {
    const Listed *flows = nullptr;
    const Listed *usage = nullptr;
    const Listed *resources = nullptr;
    const Listed *lead() const { return flows != nullptr ? flows : usage != nullptr ? usage : resources; }
};

struct Walk {
    std::vector<Listed> files;
    bool markers;
    bool out_of_memory = false;
};

bool exists_nofollow(int dir_fd, const std::string &name, int *err) {
    struct stat st;
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    *err = errno;
    return false;
}

int list_file(int day_fd, const char *day_name, uint64_t, const char *name, uint64_t size, void *user) {
    auto *walk = static_cast<Walk *>(user);
    size_t len = std::strlen(name);
    /* Left behind by a writer that stopped mid-file; nobody will ever rename it. */
    if (name[0] == '.' && len >= 5 && std::strcmp(name + len - 4, ".tmp") == 0) {
        ::unlinkat(day_fd, name, 0);
        return 0;
    }
    nv_parquet_file_name parsed;
    if (!nv_parquet_parse_file_name(name, &parsed)) return 0;
    bool shipped = false;
    if (walk->markers && parsed.kind != NV_PARQUET_KIND_USAGE) {
        int err = 0;
        shipped = exists_nofollow(day_fd, std::string(name) + kShipped, &err);
    }
    try {
        if (walk->files.capacity() == 0) walk->files.reserve(256);
        walk->files.push_back(Listed{day_name, name, parsed, size, shipped});
    } catch (const std::bad_alloc &) {
        walk->out_of_memory = true;
        return 1;
    }
    return 0;
}

/* Day directory name, then min, max, suffix and kind. */
bool file_before(const Listed &a, const Listed &b) {
    if (int c = a.day.compare(b.day)) return c < 0;
    if (a.parsed.min != b.parsed.min) return a.parsed.min < b.parsed.min;
    if (a.parsed.max != b.parsed.max) return a.parsed.max < b.parsed.max;
    if (int c = std::strcmp(a.parsed.suffix, b.parsed.suffix)) return c < 0;
    return a.parsed.kind < b.parsed.kind;
}

/* Oldest first by the newest row, then day directory name, min, suffix and kind. */
bool lead_before(const Listed &a, const Listed &b) {
    if (a.parsed.max != b.parsed.max) return a.parsed.max < b.parsed.max;
    if (int c = a.day.compare(b.day)) return c < 0;
    if (a.parsed.min != b.parsed.min) return a.parsed.min < b.parsed.min;
    if (int c = std::strcmp(a.parsed.suffix, b.parsed.suffix)) return c < 0;
    return a.parsed.kind < b.parsed.kind;
}

bool same_stem(const Listed &a, const Listed &b) {
    return a.day == b.day && a.parsed.min == b.parsed.min && a.parsed.max == b.parsed.max &&
           std::strcmp(a.parsed.suffix, b.parsed.suffix) == 0;
}

std::vector<Group> make_groups(const std::vector<Listed> &files) {
    std::vector<Group> groups;
    for (size_t i = 0; i < files.size(); ++i) {
        Group g;
        const Listed &f = files[i];
        if (f.parsed.kind == NV_PARQUET_KIND_RESOURCES) {
            g.resources = &f;
        } else if (f.parsed.kind == NV_PARQUET_KIND_FLOWS) {
            g.flows = &f;
            if (i + 1 < files.size() && files[i + 1].parsed.kind == NV_PARQUET_KIND_USAGE && same_stem(f, files[i + 1]))
                g.usage = &files[++i];
        } else {
            g.usage = &f;
        }
        groups.push_back(g);
    }
    std::sort(groups.begin(), groups.end(),
              [](const Group &a, const Group &b) { return lead_before(*a.lead(), *b.lead()); });
    return groups;
}

/* Deletes one group's files in its open day directory; returns the bytes freed. */
uint64_t delete_group(int day_fd, const Group &g) {
    uint64_t freed = 0;
    if (g.flows != nullptr) {
        if (::unlinkat(day_fd, g.flows->name.c_str(), 0) != 0 && errno != ENOENT) return freed;
        freed += g.flows->size;
        ::unlinkat(day_fd, (g.flows->name + kShipped).c_str(), 0);
    }
    if (g.usage != nullptr) {
        bool keep = false;
        if (g.flows == nullptr) {
            /* The flows file of this stem may exist without having been listed (written after
             * the walk, say); its usage file stays with it. */
            std::string flows_name = "flows-" + g.usage->name.substr(std::strlen("usage-"));
            int err = 0;
            keep = exists_nofollow(day_fd, flows_name, &err) || err != ENOENT;
        }
        if (!keep && (::unlinkat(day_fd, g.usage->name.c_str(), 0) == 0 || errno == ENOENT)) freed += g.usage->size;
    }
    if (g.resources != nullptr) {
        if (::unlinkat(day_fd, g.resources->name.c_str(), 0) == 0 || errno == ENOENT) {
            ::unlinkat(day_fd, (g.resources->name + kShipped).c_str(), 0);
            freed += g.resources->size;
        }
    }
    return freed;
}

bool shipped_enough(const Group &g) {
    if (g.flows != nullptr && !g.flows->shipped) return false;
    if (g.resources != nullptr && !g.resources->shipped) return false;
    return true;
}

} /* namespace */

void nv_parquet_retention_pass(const nv_parquet_backend_config *settings, uint64_t now_ms) {
    if (settings == nullptr) return;
    char dir_name[NV_PARQUET_SOURCE_ID_MAX + 16];
    if (nv_parquet_format_source_dir(settings->source_id, dir_name, sizeof dir_name) < 0) return;
    std::string source_path = std::string(settings->path) + "/" + dir_name;
    int source_fd = ::open(source_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (source_fd < 0) return;

    try {
        Walk walk;
        walk.markers = settings->require_shipped_marker;
        int rc = nv_parquet_scan_source(source_fd, 0, UINT64_MAX, NV_PARQUET_SCAN_SIZES, list_file, &walk);
        if (rc == 0 || !walk.files.empty()) {
            uint64_t total = 0;
            for (const Listed &f : walk.files) total += f.size;
            std::sort(walk.files.begin(), walk.files.end(), file_before);
            for (const Group &g : make_groups(walk.files)) {
                const Listed &lead = *g.lead();
                bool expired = settings->max_age_ms != 0 && lead.parsed.max <= UINT64_MAX - settings->max_age_ms &&
                               lead.parsed.max + settings->max_age_ms < now_ms;
                bool over = settings->max_size_bytes != 0 && total > settings->max_size_bytes;
                if (!expired && !over) break;
                if (settings->require_shipped_marker && !shipped_enough(g)) continue;
                int day_fd = ::openat(source_fd, lead.day.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (day_fd < 0) continue;
                uint64_t freed = delete_group(day_fd, g);
                ::close(day_fd);
                total = freed >= total ? 0 : total - freed;
                ::unlinkat(source_fd, lead.day.c_str(), AT_REMOVEDIR); /* only succeeds once the day is empty */
            }
        }
    } catch (const std::bad_alloc &) {
        /* Nothing deleted past this point; the next pass starts over. */
    }
    ::close(source_fd);
}
