/*
 * Saving at shutdown, after packet processing stopped and before the flow table is flushed:
 * the live classified flows of the configured kinds, written durably over the carry-over file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "base/log_line.h"
#include "flow/carryover_files.h"
#include "flow/carryover_image.h"
#include "flow/carryover_names.h"
#include "flow/carryover_state.h"
#include "nv/nv_flow.h"

namespace carryover {

namespace {

constexpr uint32_t kTempAttempts = 64;
constexpr size_t kTempNameMax = 543;

uint64_t wall_ms() {
    struct timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

struct candidate {
    record r;
    uint16_t base_app;
    uint16_t app;
};

struct collection {
    uint8_t protocols;
    size_t limit;
    std::vector<candidate> *out;
};

void collect(nv_flow *flow, void *context) {
    collection *c = static_cast<collection *>(context);
    if (c->out->size() >= c->limit) return;
    const uint8_t kind = flow_kind(flow->proto, flow->base_app);
    const uint8_t version = flow->src_ip.version;
    if ((kind & c->protocols) == 0 || flow->app <= 2 || (version != 4 && version != 6)) return;
    const bool client_is_dst = (flow->direction_flags & NV_FLOW_DIR_CLIENT_IS_DST) != 0;
    const nv_ip_addr &client = client_is_dst ? flow->dst_ip : flow->src_ip;
    const nv_ip_addr &server = client_is_dst ? flow->src_ip : flow->dst_ip;
    candidate k{};
    k.r.kind = kind;
    k.r.version = version;
    k.r.confirmed = (flow->direction_flags & NV_FLOW_DIR_CONFIRMED) != 0 ? 1 : 0;
    k.r.client_port = client_is_dst ? flow->dst_port : flow->src_port;
    k.r.server_port = client_is_dst ? flow->src_port : flow->dst_port;
    std::memcpy(k.r.client_addr, client.addr, version == 4 ? 4 : 16);
    std::memcpy(k.r.server_addr, server.addr, version == 4 ? 4 : 16);
    const uint64_t first = flow->first_seen_ms, last = flow->last_seen_ms;
    k.r.duration_ms = last > first ? last - first : 0;
    k.base_app = flow->base_app;
    k.app = flow->app;
    c->out->push_back(k);
}

/* The names of the wanted applications: a table by application id holds 1 + the position of
 * the application's name, 0 while it has none. */
struct name_lookup {
    const std::vector<uint64_t> *wanted; /* 65536-bit set */
    std::vector<uint32_t> *position_by_id;
    std::vector<std::string> *names;
};

int look_up_name(uint16_t app_id, const char *name, void *context) {
    name_lookup *l = static_cast<name_lookup *>(context);
    if (((*l->wanted)[app_id >> 6] >> (app_id & 63) & 1) == 0 || (*l->position_by_id)[app_id] != 0) return 1;
    const size_t length = strnlen(name, kMaxNameLength + 1);
    if (length == 0 || length > kMaxNameLength || std::strcmp(name, "unknown") == 0) return 1;
    l->names->emplace_back(name, length);
    (*l->position_by_id)[app_id] = static_cast<uint32_t>(l->names->size());
    return 1;
}

int write_all(int fd, const std::vector<uint8_t> &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

/* Nothing but an earlier carry-over file is replaced at the path. */
int target_free(int dirfd, const char *name) {
    switch (classify_entry(dirfd, name)) {
    case entry_kind::absent:
    case entry_kind::carryover: return 0;
    case entry_kind::error: return errno;
    default: return EEXIST;
    }
}

int write_in_directory(int dirfd, const std::string &base, const std::vector<uint8_t> &bytes) {
    if (const int busy = target_free(dirfd, base.c_str())) return busy;
    char temp[PATH_MAX];
    int fd = -1;
    for (uint32_t attempt = 0; attempt < kTempAttempts && fd < 0; attempt++) {
        std::snprintf(temp, sizeof temp, ".nv-carryover.%ld.%u.%llu", static_cast<long>(getpid()), attempt,
                      static_cast<unsigned long long>(wall_ms()));
        fd = openat(dirfd, temp, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    int error = write_all(fd, bytes);
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && renameat(dirfd, temp, dirfd, base.c_str()) != 0) error = errno;
    if (error != 0) {
        unlinkat(dirfd, temp, 0);
        return error;
    }
    return fsync(dirfd) != 0 ? errno : 0;
}

int write_by_path(const std::string &dir, const std::string &base, const char *path, const std::vector<uint8_t> &bytes) {
    const int dirfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return errno;
    int error = target_free(dirfd, base.c_str());
    std::string temp = dir + "/.nv-carryover.XXXXXX";
    if (error == 0 && temp.size() > kTempNameMax) error = ENAMETOOLONG;
    int fd = -1;
    if (error == 0 && (fd = mkostemp(temp.data(), O_CLOEXEC)) < 0) error = errno;
    if (fd >= 0) {
        error = write_all(fd, bytes);
        if (error == 0 && fsync(fd) != 0) error = errno;
        if (close(fd) != 0 && error == 0) error = errno;
        if (error == 0 && rename(temp.c_str(), path) != 0) error = errno;
        if (error != 0) unlink(temp.c_str());
    }
    if (error == 0 && fsync(dirfd) != 0) error = errno;
    close(dirfd);
    return error;
}

int save(nv_flow_table *table, const nv_carryover_settings &settings, uint64_t now_ms, const char *boot_id) {
    const char *path = settings.path;
    std::string dir, base;
    if (strnlen(path, sizeof settings.path) >= sizeof settings.path || !split_path(path, &dir, &base)) {
        NV_LOG_WARNING("engine", "restart carry-over: not saved (%s does not name a file)", path);
        return -1;
    }
    if (table == nullptr || boot_id == nullptr || boot_id[0] == '\0' || strnlen(boot_id, kBootIdBytes) >= kBootIdBytes) {
        NV_LOG_WARNING("engine", "restart carry-over: not saved (cannot read the boot identity)");
        return -1;
    }
    std::vector<candidate> candidates;
    collection c{settings.protocols, std::min<size_t>(nv_flow_table_active_count(table), kMaxRecords), &candidates};
    candidates.reserve(c.limit);
    nv_flow_table_visit_live(table, collect, &c);

    std::vector<uint64_t> wanted(65536 / 64, 0);
    for (const candidate &k : candidates) {
        wanted[k.base_app >> 6] |= 1ull << (k.base_app & 63);
        wanted[k.app >> 6] |= 1ull << (k.app & 63);
    }
    std::vector<uint32_t> position_by_id(65536, 0);
    std::vector<std::string> names;
    name_lookup lookup{&wanted, &position_by_id, &names};
    if (walk_app_names(look_up_name, &lookup) != 0) {
        NV_LOG_WARNING("engine", "restart carry-over: not saved (app names unavailable)");
        return -1;
    }
    /* Names are numbered once per application id, not once per flow. */
    std::vector<uint64_t> used_ids(65536 / 64, 0);
    auto mark = [&](uint16_t id) { used_ids[id >> 6] |= 1ull << (id & 63); };
    auto marked = [&](uint32_t id) { return (used_ids[id >> 6] >> (id & 63) & 1) != 0; };
    for (const candidate &k : candidates) {
        if (position_by_id[k.app] == 0) continue;
        mark(k.app);
        if (position_by_id[k.base_app] != 0) mark(k.base_app);
    }
    std::vector<std::string> used;
    for (uint32_t id = 0; id < 65536; id++)
        if (marked(id)) used.push_back(names[position_by_id[id] - 1]);
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    std::vector<uint32_t> number_of(65536, kNoName);
    for (uint32_t id = 0; id < 65536; id++)
        if (marked(id))
            number_of[id] = static_cast<uint32_t>(
                std::lower_bound(used.begin(), used.end(), names[position_by_id[id] - 1]) - used.begin());
    std::vector<record> records;
    records.reserve(candidates.size());
    for (candidate &k : candidates) {
        if (position_by_id[k.app] == 0) continue;
        k.r.app_name = number_of[k.app];
        k.r.base_name = number_of[k.base_app];
        records.push_back(k.r);
    }
    const std::vector<uint8_t> image = build(records, used, now_ms, boot_id);
    const int error =
        g_state.save_fd >= 0 ? write_in_directory(g_state.save_fd, base, image) : write_by_path(dir, base, path, image);
    if (error != 0) {
        NV_LOG_WARNING("engine", "restart carry-over: could not write %s: %s", path, std::strerror(error));
        return -1;
    }
    NV_LOG_INFO("engine", "restart carry-over: saved %u flows to %s", static_cast<unsigned>(records.size()), path);
    return static_cast<int>(records.size());
}

} /* namespace */

} /* namespace carryover */

using namespace carryover;

int nv_carryover_save_at(nv_flow_table *table, const nv_carryover_settings *settings, uint64_t now_ms,
                         const char *boot_id) {
    nv_carryover_release();
    if (settings == nullptr || !settings->enabled) return 0;
    try {
        return save(table, *settings, now_ms, boot_id);
    } catch (const std::bad_alloc &) {
        NV_LOG_WARNING("engine", "restart carry-over: not saved (out of memory)");
        return -1;
    }
}

int nv_carryover_save(nv_flow_table *table) {
    if (!g_state.armed) return 0;
    nv_carryover_settings settings;
    settings_from_config(&settings);
    char boot_id[NV_CARRYOVER_BOOT_ID_BYTES] = {};
    if (settings.enabled) nv_carryover_boot_id(boot_id);
    g_state.save_fd = g_state.dir_fd;
    const int result = nv_carryover_save_at(table, &settings, wall_ms(), boot_id);
    g_state.save_fd = -1;
    return result;
}
