/* Status answer: the sources of a store and, for one source, its flows files, bytes and the
 * span of log times. Per-day figures are cached and a day is listed again only when its
 * directory changed. */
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

/* A listing of the directory open at dir_fd (which stays open); null when it cannot be listed. */
DIR *open_listing(int dir_fd) {
    int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR *dir = fdopendir(fd);
    if (!dir) close(fd);
    return dir;
}

/* Calls visit(name) for every entry until it returns false, then closes the listing; false
 * when there was no listing or reading it failed. */
template <typename Visit>
bool each_entry(DIR *dir, Visit visit) {
    if (!dir) return false;
    bool listed = true;
    for (;;) {
        errno = 0;
        struct dirent *e = readdir(dir);
        if (!e) {
            listed = errno == 0;
            break;
        }
        if (!visit(e->d_name)) break;
    }
    closedir(dir);
    return listed;
}

/* Lists one day directory; false when some entry could not be examined or the listing failed. */
bool list_day(int day_fd, hstatus_day &day) {
    bool complete = true;
    const bool listed = each_entry(open_listing(day_fd), [&](const char *name) {
        nv_parquet_file_name parsed;
        if (!nv_parquet_parse_file_name(name, &parsed)) return true;
        struct stat st;
        if (fstatat(day_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            complete = false;
            return true;
        }
        if (!S_ISREG(st.st_mode)) return true;
        day.bytes += uint64_t(st.st_size);
        if (parsed.kind == NV_PARQUET_KIND_FLOWS) {
            ++day.flows_files;
            day.oldest = std::min(day.oldest, parsed.min);
            day.newest = std::max(day.newest, parsed.max);
        }
        return true;
    });
    return listed && complete;
}

/* Walks the day directories with the cache; false when the source directory cannot be listed. */
bool walk_cached(int source_fd, nv_history_cache *cache, const char *source_id, totals &t) {
    if (cache->status_source != source_id) {
        cache->status_days.clear();
        cache->status_source = source_id;
    }
    struct timespec now_ts;
    clock_gettime(CLOCK_REALTIME, &now_ts);
    const int64_t now = ns(now_ts);
    const int64_t settle = 2000000000;

    DIR *listing = open_listing(source_fd);
    if (!listing) return false;
    std::vector<hstatus_day> kept;
    const bool ok = each_entry(listing, [&](const char *name) {
        uint64_t day_start;
        if (!nv_parquet_parse_day_dir(name, &day_start)) return true;
        int dfd = openat(source_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dfd < 0) return true;
        struct stat st;
        if (fstat(dfd, &st) != 0) {
            close(dfd);
            return true;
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
        if (hit != cache->status_days.end())
            day = *hit;
        else
            complete = list_day(dfd, day);
        close(dfd);
        t.bytes += day.bytes;
        t.flows_files += day.flows_files;
        t.oldest = std::min(t.oldest, day.oldest);
        t.newest = std::max(t.newest, day.newest);
        if (complete && day.mtime_ns <= now - settle && day.ctime_ns <= now - settle) kept.push_back(day);
        return true;
    });
    cache->status_days = std::move(kept);
    return ok;
}

/* Source ids of the store root in listing order; false when the root cannot be listed. */
bool list_sources(const char *root, cJSON *array) {
    DIR *dir = opendir(root);
    if (!dir) return errno == ENOENT;
    bool added = true;
    const bool listed = each_entry(dir, [&](const char *name) {
        char id[64];
        if (!nv_parquet_parse_source_dir(name, id, sizeof id)) return true;
        cJSON *s = cJSON_CreateString(id);
        if (!s || !cJSON_AddItemToArray(array, s)) {
            cJSON_Delete(s);
            added = false;
        }
        return added;
    });
    return listed && added;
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

} /* namespace */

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
