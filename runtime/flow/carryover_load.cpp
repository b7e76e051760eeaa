/*
 * Loading at start: hold the lock beside the file for the life of the process, claim the
 * file into the claim directory, check it and index its restorable flows. Every problem leaves
 * the engine running without carry-over; a file that may still be good later is retained.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "base/log_line.h"
#include "flow/carryover_files.h"
#include "flow/carryover_image.h"
#include "flow/carryover_names.h"
#include "flow/carryover_state.h"
#include "nv/nv_config.h"
#include "nv/nv_flow.h"

uint32_t g_nv_carryover_remaining = 0;

namespace carryover {

process_state g_state;

uint8_t flow_kind(uint8_t proto, uint16_t base_app) {
    if (proto == 6) return NV_CARRYOVER_TCP;
    if (proto != 17) return 0;
    if (base_app == 13 || (base_app >= 40 && base_app <= 43)) return NV_CARRYOVER_QUIC;
    return base_app == 60 ? NV_CARRYOVER_WIREGUARD : 0;
}

void settings_from_config(nv_carryover_settings *out) {
    const nv_config *config = nv_config_get();
    std::memset(out, 0, sizeof *out);
    if (config == nullptr) return;
    out->enabled = config->carryover_enabled ? 1 : 0;
    out->protocols = config->carryover_protocols;
    out->max_downtime_sec = config->carryover_max_downtime_sec;
    out->min_flow_age_sec = config->carryover_min_flow_age_sec;
    std::strncpy(out->path, config->carryover_path, sizeof out->path - 1);
}

namespace {

void close_handles() {
    close_fd(&g_state.dir_fd);
    close_fd(&g_state.claim_fd);
    close_fd(&g_state.lock_fd);
}

void reset() {
    nv_carryover_release();
    g_state.armed = g_state.retained = g_state.loaded = false;
    g_state.commit_error = 0;
    g_state.claimed_name.clear();
    close_handles();
    g_state.restored.store(0);
    g_state.new_connections.store(0);
}

const char *mode_text(bool enabled) { return enabled ? "off for this run" : "disabled, but"; }

/* The part that runs while the lock is held and carry-over is off: clears what an earlier run left. */
int remove_left_files(const char *path, const char *base) {
    int result = 0;
    const struct {
        int dirfd;
        const char *what;
    } places[] = {{g_state.dir_fd, "snapshot"}, {g_state.claim_fd, "claim"}};
    for (const auto &place : places) {
        const int removed = remove_carryover_entry(place.dirfd, base);
        if (removed == 0) continue;
        result = NV_CARRYOVER_LOAD_IGNORED;
        if (removed > 0)
            NV_LOG_WARNING("engine", "restart carry-over: disabled, but left the %s of %s in place (not a carry-over file)",
                           place.what, path);
        else
            NV_LOG_WARNING("engine", "restart carry-over: disabled, but could not remove the %s of %s (%s)", place.what,
                           path, std::strerror(-removed));
    }
    close_handles();
    return result;
}

int leave_foreign(const char *path) {
    NV_LOG_WARNING("engine", "restart carry-over: left %s in place (not a carry-over file)", path);
    g_state.retained = true;
    return NV_CARRYOVER_LOAD_IGNORED;
}

int read_failure(const char *path, int error, bool remove, const char *base) {
    NV_LOG_WARNING("engine", "restart carry-over: ignored %s (%s)", path, std::strerror(error));
    if (remove)
        unlinkat(g_state.claim_fd, base, 0);
    else
        g_state.retained = true;
    return NV_CARRYOVER_LOAD_IGNORED;
}

bool read_all(int fd, std::vector<uint8_t> *out, size_t size) {
    out->resize(size);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, out->data() + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

/* Claims the file and reads it: a load result on failure, or -1 with the image read. */
int claim_and_read(const char *path, const char *base, std::vector<uint8_t> *image, struct stat *claimed) {
    entry_kind at_path = classify_entry(g_state.dir_fd, base);
    if (at_path == entry_kind::error) return read_failure(path, errno, false, base);
    if (at_path == entry_kind::directory) return read_failure(path, EISDIR, false, base);
    if (at_path == entry_kind::foreign) return leave_foreign(path);
    if (at_path == entry_kind::absent) {
        const entry_kind in_claim = classify_entry(g_state.claim_fd, base);
        if (in_claim == entry_kind::absent) {
            NV_LOG_INFO("engine", "restart carry-over: no saved flows at %s", path);
            return NV_CARRYOVER_LOAD_NO_FLOWS;
        }
        if (in_claim == entry_kind::error) return read_failure(path, errno, false, base);
        if (in_claim != entry_kind::carryover) return leave_foreign(path);
        if (renameat(g_state.claim_fd, base, g_state.dir_fd, base) != 0) return read_failure(path, errno, false, base);
    }
    if (renameat(g_state.dir_fd, base, g_state.claim_fd, base) != 0) return read_failure(path, errno, false, base);
    /* What arrived in the claim directory is checked again: the name may have changed hands. */
    const int fd = openat(g_state.claim_fd, base, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? leave_foreign(path) : read_failure(path, errno, false, base);
    char head[sizeof kMagic] = {};
    const bool regular = fstat(fd, claimed) == 0 && S_ISREG(claimed->st_mode);
    if (!regular || pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
        std::memcmp(head, kMagic, sizeof kMagic) != 0) {
        close(fd);
        return leave_foreign(path);
    }
    const off_t size = claimed->st_size;
    if (size < static_cast<off_t>(kHeaderBytes) || size > static_cast<off_t>(kMaxFileBytes)) {
        close(fd);
        return read_failure(path, EINVAL, true, base);
    }
    bool ok;
    try {
        ok = read_all(fd, image, static_cast<size_t>(size));
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        ok = false;
    }
    const int error = errno;
    close(fd);
    if (!ok) return read_failure(path, error, false, base);
    return -1;
}

struct name_map {
    const uint8_t *image;
    uint32_t names;
    std::vector<uint16_t> ids; /* by name number; 0 unmapped */
};

int map_name(uint16_t app_id, const char *name, void *context) {
    name_map *map = static_cast<name_map *>(context);
    uint32_t lo = 0, hi = map->names;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const int c = std::strcmp(name_at(map->image, mid), name);
        if (c == 0) {
            if (map->ids[mid] == 0) map->ids[mid] = app_id;
            break;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return 1;
}

bool endpoints_fill(slot *s, const record &r, uint16_t base_app, uint16_t app) {
    s->kind = r.kind;
    s->version = r.version;
    s->confirmed = r.confirmed;
    s->client_port = r.client_port;
    s->server_port = r.server_port;
    std::memcpy(s->client_addr, r.client_addr, 16);
    std::memcpy(s->server_addr, r.server_addr, 16);
    nv_ip_addr client{}, server{};
    std::memcpy(client.addr, r.client_addr, 16);
    std::memcpy(server.addr, r.server_addr, 16);
    client.version = server.version = r.version;
    s->flow_id = nv_flow_compute_id_ipaddr(&client, &server, r.client_port, r.server_port, kind_proto(r.kind));
    s->base_app = base_app;
    s->app = app;
    return true;
}

int index_restorable(const nv_carryover_settings &settings, const char *path, const std::vector<uint8_t> &image,
                     const std::string &base, const struct stat &claimed) {
    const header h = read_header(image.data());
    name_map map{image.data(), h.names, std::vector<uint16_t>(h.names, 0)};
    if (walk_app_names(map_name, &map) != 0) {
        NV_LOG_WARNING("engine", "restart carry-over: ignored %u saved flows (app names unavailable)", h.records);
        g_state.retained = true;
        return NV_CARRYOVER_LOAD_NAMES_UNAVAILABLE;
    }
    const uint64_t min_age_ms = static_cast<uint64_t>(settings.min_flow_age_sec) * 1000;
    auto restorable = [&](const record &r) {
        return (r.kind & settings.protocols) != 0 && r.duration_ms >= min_age_ms && map.ids[r.app_name] != 0;
    };
    uint32_t count = 0;
    for (uint32_t i = 0; i < h.records; i++)
        if (restorable(read_record(image.data(), i))) count++;
    uint32_t size = 16;
    while (size < 2ull * count) size <<= 1;
    slot *slots = new (std::nothrow) slot[size]();
    if (slots == nullptr) {
        NV_LOG_WARNING("engine", "restart carry-over: ignored %s (out of memory)", path);
        g_state.retained = true;
        return NV_CARRYOVER_LOAD_IGNORED;
    }
    const uint32_t mask = size - 1;
    for (uint32_t i = 0; i < h.records; i++) {
        const record r = read_record(image.data(), i);
        if (!restorable(r)) continue;
        const uint16_t base_app = r.base_name == kNoName ? 0 : map.ids[r.base_name];
        slot probe{};
        endpoints_fill(&probe, r, base_app, map.ids[r.app_name]);
        uint32_t at = probe.flow_id & mask;
        while (slots[at].state.load(std::memory_order_relaxed) != kSlotEmpty) at = (at + 1) & mask;
        endpoints_fill(&slots[at], r, base_app, map.ids[r.app_name]);
        slots[at].state.store(kSlotWaiting, std::memory_order_relaxed);
    }
    NV_LOG_INFO("engine", "restart carry-over: loaded %u saved flows, %u restorable", h.records, count);
    g_state.claimed_name = base;
    g_state.claimed_dev = claimed.st_dev;
    g_state.claimed_ino = claimed.st_ino;
    g_state.loaded = true;
    g_state.usable.store(count);
    g_state.slot_mask = mask;
    g_state.slots.store(slots, std::memory_order_release);
    if (count != 0) __atomic_store_n(&g_nv_carryover_remaining, count, __ATOMIC_RELEASE);
    return NV_CARRYOVER_LOAD_LOADED;
}

int load_claimed(const nv_carryover_settings &settings, uint64_t now_ms, const char *boot_id, const char *path,
                 const std::string &base) {
    std::vector<uint8_t> image;
    struct stat claimed{};
    const int claim = claim_and_read(path, base.c_str(), &image, &claimed);
    if (claim >= 0) return claim;
    if (!image_valid(image.data(), image.size())) {
        NV_LOG_WARNING("engine", "restart carry-over: ignored %s (not a valid carry-over file)", path);
        unlinkat(g_state.claim_fd, base.c_str(), 0);
        return NV_CARRYOVER_LOAD_IGNORED;
    }
    const header h = read_header(image.data());
    if (boot_id == nullptr || boot_id[0] == '\0') {
        NV_LOG_WARNING("engine", "restart carry-over: kept %s for a later start (boot id unavailable)", path);
        g_state.retained = true;
        return NV_CARRYOVER_LOAD_KEPT_OR_OLD_BOOT;
    }
    if (std::strcmp(h.boot_id, boot_id) != 0) {
        NV_LOG_INFO("engine", "restart carry-over: ignored %u saved flows (saved before the last boot)", h.records);
        unlinkat(g_state.claim_fd, base.c_str(), 0);
        return NV_CARRYOVER_LOAD_KEPT_OR_OLD_BOOT;
    }
    if (now_ms < h.saved_ms || now_ms - h.saved_ms > static_cast<uint64_t>(settings.max_downtime_sec) * 1000) {
        NV_LOG_INFO("engine", "restart carry-over: ignored %u saved flows (engine down longer than %u s)", h.records,
                    settings.max_downtime_sec);
        unlinkat(g_state.claim_fd, base.c_str(), 0);
        return NV_CARRYOVER_LOAD_TOO_OLD;
    }
    return index_restorable(settings, path, image, base, claimed);
}

int lock_side(const nv_carryover_settings &settings, const char *path, const std::string &base) {
    const bool enabled = settings.enabled != 0;
    int claim = open_side_dir(g_state.dir_fd, kClaimDirName, true);
    int lock_dir = claim < 0 ? claim : open_side_dir(g_state.dir_fd, kLockDirName, true);
    if (claim < 0 || lock_dir < 0) {
        const int error = claim < 0 ? -claim : -lock_dir;
        if (claim >= 0) close(claim);
        NV_LOG_WARNING("engine", "restart carry-over: %s, cannot prepare the sidecar directories beside %s: %s",
                       mode_text(enabled), path, std::strerror(error));
        return NV_CARRYOVER_LOAD_IGNORED;
    }
    g_state.claim_fd = claim;
    g_state.lock_fd = openat(lock_dir, base.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    int error = errno;
    close(lock_dir);
    if (g_state.lock_fd >= 0 && flock(g_state.lock_fd, LOCK_EX | LOCK_NB) == 0) return -1;
    if (g_state.lock_fd >= 0) error = errno;
    close_handles();
    if (error == EWOULDBLOCK) {
        if (!enabled) return NV_CARRYOVER_LOAD_NOTHING;
        NV_LOG_WARNING("engine", "restart carry-over: %s %s (%s)", "ignored", path, "in use by another nv-dpi");
        return NV_CARRYOVER_LOAD_IGNORED;
    }
    NV_LOG_WARNING("engine", "restart carry-over: %s %s (%s)", enabled ? "ignored" : "disabled, but cannot lock", path,
                   std::strerror(error));
    return NV_CARRYOVER_LOAD_IGNORED;
}

/* Disabled: whether anything was left behind at all (the claim directory is not created). */
int left_behind(const char *path, const std::string &base) {
    const entry_kind at_path = classify_entry(g_state.dir_fd, base.c_str());
    if (at_path != entry_kind::absent && at_path != entry_kind::error) return -1;
    int error = at_path == entry_kind::error ? errno : 0;
    if (error == 0) {
        const int claim = open_side_dir(g_state.dir_fd, kClaimDirName, false);
        if (claim == -ENOENT) return NV_CARRYOVER_LOAD_NOTHING;
        if (claim >= 0) {
            const entry_kind in_claim = classify_entry(claim, base.c_str());
            error = in_claim == entry_kind::error ? errno : 0;
            close(claim);
            if (in_claim == entry_kind::absent) return NV_CARRYOVER_LOAD_NOTHING;
            if (error == 0) return -1;
        } else {
            error = -claim;
        }
    }
    NV_LOG_WARNING("engine", "restart carry-over: disabled, but cannot tell whether %s left a snapshot or claim (%s)",
                   path, std::strerror(error));
    return NV_CARRYOVER_LOAD_IGNORED;
}

} /* namespace */

} /* namespace carryover */

using namespace carryover;

int nv_carryover_load_at(const nv_carryover_settings *settings, uint64_t now_ms, const char *boot_id) {
    reset();
    if (settings == nullptr) return NV_CARRYOVER_LOAD_NOTHING;
    const bool enabled = settings->enabled != 0;
    char path[NV_CARRYOVER_PATH_BYTES];
    std::memcpy(path, settings->path, sizeof path);
    path[sizeof path - 1] = '\0';
    g_state.path = path;
    std::string dir, base;
    if (!split_path(path, &dir, &base)) {
        if (!enabled) return NV_CARRYOVER_LOAD_NOTHING;
        NV_LOG_WARNING("engine", "restart carry-over: off for this run, %s does not name a file", path);
        return NV_CARRYOVER_LOAD_IGNORED;
    }
    g_state.dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_state.dir_fd < 0) {
        if (!enabled && errno == ENOENT) return NV_CARRYOVER_LOAD_NOTHING;
        NV_LOG_WARNING("engine", "restart carry-over: %s, cannot open the directory of %s: %s", mode_text(enabled), path,
                       std::strerror(errno));
        return NV_CARRYOVER_LOAD_IGNORED;
    }
    if (!enabled) {
        const int left = left_behind(path, base);
        if (left >= 0) {
            close_handles();
            return left;
        }
    }
    const int locked = lock_side(*settings, path, base);
    if (locked >= 0) return locked;
    if (!enabled) return remove_left_files(path, base.c_str());
    return load_claimed(*settings, now_ms, boot_id, path, base);
}

int nv_carryover_load(void) {
    nv_carryover_settings settings;
    settings_from_config(&settings);
    char boot_id[NV_CARRYOVER_BOOT_ID_BYTES] = {};
    if (settings.enabled) nv_carryover_boot_id(boot_id);
    struct timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const uint64_t now_ms = static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
    return nv_carryover_load_at(&settings, now_ms, boot_id);
}

void nv_carryover_boot_id(char out[NV_CARRYOVER_BOOT_ID_BYTES]) {
    std::memset(out, 0, NV_CARRYOVER_BOOT_ID_BYTES);
    const int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buffer[NV_CARRYOVER_BOOT_ID_BYTES + 1] = {};
    const ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    if (n <= 0) return;
    size_t length = static_cast<size_t>(n);
    while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == ' ')) length--;
    if (length >= NV_CARRYOVER_BOOT_ID_BYTES) return;
    std::memcpy(out, buffer, length);
}
