// Status answer: the sources of a store and, for one source, its flows files, bytes and the
// span of log times. Per-day figures are cached and a day is listed again only when its
// directory changed.
#include <cjson/cJSON.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "history/history_cache.h"
#include "history/history_result.h"
#include "nv/nv_parquet_store.h"

namespace {

struct totals {
    uint64_t flows_files = 0, bytes = 0, oldest = UINT64_MAX, newest = 0;
    void add(uint32_t kind, uint64_t min, uint64_t max, uint64_t size) {
        bytes += size;
        if (kind != NV_PARQUET_KIND_FLOWS) return;
        ++flows_files;
        oldest = std::min(oldest, min);
        newest = std::max(newest, max);
    }
};

int scan_all(int, const char *, uint64_t, const char *file_name, uint64_t size, void *user) {
    nv_parquet_file_name parsed;
    if (nv_parquet_parse_file_name(file_name, &parsed))
        static_cast<totals *>(user)->add(parsed.kind, parsed.min, parsed.max, size);
    return 0;
}

int64_t ns(const struct timespec &t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

// Lists one day directory; false when some entry could not be examined or the listing failed.
bool list_day(int day_fd, hstatus_day &day) {
    int fd = dup(day_fd);
    if (fd < 0) return false;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    bool complete = true;
    for (;;) {
        errno = 0;
        struct dirent *e = readdir(dir);
        if (!e) {
            if (errno) complete = false;
            break;
        }
        nv_parquet_file_name parsed;
        if (!nv_parquet_parse_file_name(e->d_name, &parsed)) continue;
        struct stat st;
        if (fstatat(day_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            complete = false;
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;
        day.bytes += uint64_t(st.st_size);
        if (parsed.kind == NV_PARQUET_KIND_FLOWS) {
            ++day.flows_files;
            day.oldest = std::min(day.oldest, parsed.min);
            day.newest = std::max(day.newest, parsed.max);
        }
    }
    closedir(dir);
    return complete;
}

// Walks the day directories with the cache; false when the source directory cannot be listed.
bool walk_cached(int source_fd, nv_history_cache *cache, const char *source_id, totals &t) {
    if (cache->status_source != source_id) {
        cache->status_days.clear();
        cache->status_source = source_id;
    }
    struct timespec now_ts;
    clock_gettime(CLOCK_REALTIME, &now_ts);
    const int64_t now = ns(now_ts);
    const int64_t settle = 2000000000;

    int fd = openat(source_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    std::vector<hstatus_day> kept;
    bool ok = true;
    for (;;) {
        errno = 0;
        struct dirent *e = readdir(dir);
        if (!e) {
            if (errno) ok = false;
            break;
        }
        uint64_t day_start;
        if (!nv_parquet_parse_day_dir(e->d_name, &day_start)) continue;
        int dfd = openat(source_fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dfd < 0) continue;
        struct stat st;
        if (fstat(dfd, &st) != 0) {
            close(dfd);
            continue;
        }
        hstatus_day day;
        day.day = day_start;
        day.dev = uint64_t(st.st_dev);
        day.ino = uint64_t(st.st_ino);
        day.mtime_ns = ns(st.st_mtim);
        day.ctime_ns = ns(st.st_ctim);
        bool complete = true;
        auto hit = std::find_if(cache->status_days.begin(), cache->status_days.end(), [&](const hstatus_day &d) {
            return d.day == day.day && d.dev == day.dev && d.ino == day.ino && d.mtime_ns == day.mtime_ns &&
                   d.ctime_ns == day.ctime_ns;
        });
        if (hit != cache->status_days.end()) day = *hit;
        else complete = list_day(dfd, day);
        close(dfd);
        t.bytes += day.bytes;
        t.flows_files += day.flows_files;
        t.oldest = std::min(t.oldest, day.oldest);
        t.newest = std::max(t.newest, day.newest);
        if (complete && day.mtime_ns <= now - settle && day.ctime_ns <= now - settle) kept.push_back(day);
    }
    closedir(dir);
    cache->status_days = std::move(kept);
    return ok;
}

// Source ids of the store root in listing order; false when the root cannot be listed.
bool list_sources(const char *root, cJSON *array) {
    DIR *dir = opendir(root);
    if (!dir) return errno == ENOENT;
    bool ok = true;
    for (;;) {
        errno = 0;
        struct dirent *e = readdir(dir);
        if (!e) {
            if (errno) ok = false;
            break;
        }
        char id[64];
        if (!nv_parquet_parse_source_dir(e->d_name, id, sizeof id)) continue;
        cJSON *s = cJSON_CreateString(id);
        if (!s || !cJSON_AddItemToArray(array, s)) {
            cJSON_Delete(s);
            ok = false;
            break;
        }
    }
    closedir(dir);
    return ok;
}

nv_history_result run_status(const char *root, const char *source_id, nv_history_cache *cache) {
    int source_fd = -1;
    const int opened = hopen_source(root, source_id, &source_fd);
    if (opened < 0) return hresult_error("internal_error", "cannot list the history files");
    totals t;
    if (opened > 0) {
        bool ok;
        if (cache) {
            ok = walk_cached(source_fd, cache, source_id, t);
        } else {
            ok = nv_parquet_scan_source(source_fd, 0, UINT64_MAX, NV_PARQUET_SCAN_SIZES, scan_all, &t) == 0;
        }
        close(source_fd);
        if (!ok) return hresult_error("internal_error", "cannot list the history files");
    }
    cJSON *o = cJSON_CreateObject();
    cJSON *sources = o ? cJSON_AddArrayToObject(o, "sources") : nullptr;
    if (sources && !list_sources(root, sources)) {
        cJSON_Delete(o);
        return hresult_error("internal_error", "cannot list the history files");
    }
    bool ok = sources && cJSON_AddStringToObject(o, "source", source_id) &&
              hjson_add_u64(o, "flows_files", t.flows_files) && hjson_add_u64(o, "bytes", t.bytes);
    if (ok && t.flows_files) {
        ok = hjson_add_u64(o, "oldest_log_ts", t.oldest) && hjson_add_u64(o, "newest_log_ts", t.newest);
    } else if (ok) {
        ok = cJSON_AddNullToObject(o, "oldest_log_ts") && cJSON_AddNullToObject(o, "newest_log_ts");
    }
    if (!ok) {
        cJSON_Delete(o);
        return hresult_error("internal_error", "the answer could not be built");
    }
    return hresult_answer(o);
}

} // namespace

extern "C" NV_API nv_history_result nv_history_status(const char *store_root, const char *source_id,
                                                      nv_history_cache *cache) {
    if (!store_root || !source_id) return hresult_error("internal_error", "cannot list the history files");
    try {
        return run_status(store_root, source_id, cache);
    } catch (const std::bad_alloc &) {
        return hresult_error("internal_error", "out of memory");
    } catch (...) {
        return hresult_error("internal_error", "the answer could not be built");
    }
}
