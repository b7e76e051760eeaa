/*
 * The Parquet flow store on disk: names of source and day directories and of the files they
 * hold, the writer lock that makes one process at a time the writer of a source, directory
 * creation, and the walk over a source's day directories. Nothing here keeps state.
 *
 * Tree under the store root:
 *   source=<id>/                      all files of one source
 *   .source=<id>.lock                 the single writer's advisory lock (beside, not inside)
 *   source=<id>/day=YYYY-MM-DD/       files whose rows fall on that UTC day
 *     flows-<min>-<max>-<suffix>.parquet, usage-…, resources-…
 *     .<final name>.tmp               a file being written, renamed when complete
 *     <final name>.shipped            marker left once the file was shipped elsewhere
 */
#ifndef NV_PARQUET_STORE_H
#define NV_PARQUET_STORE_H

#include <stddef.h>
#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

#define NV_PARQUET_SOURCE_ID_MAX 63 /* bytes of a source id */
#define NV_PARQUET_SUFFIX_MAX 39 /* characters of a file-name suffix */
#define NV_PARQUET_PATH_MAX 1023 /* bytes of any path the store builds */
#define NV_PARQUET_DAY_MS 86400000ull

/* File kinds, as in the name prefixes flows-, usage-, resources-. */
#define NV_PARQUET_KIND_FLOWS 1u
#define NV_PARQUET_KIND_USAGE 2u
#define NV_PARQUET_KIND_RESOURCES 3u

/* Scan flag: stat every entry and pass its size. */
#define NV_PARQUET_SCAN_SIZES 1u

/* A parsed store file name. */
typedef struct nv_parquet_file_name {
    uint32_t kind;
    uint64_t min; /* Unix ms */
    uint64_t max; /* Unix ms */
    char suffix[NV_PARQUET_SUFFIX_MAX + 1];
} nv_parquet_file_name;

/* Scan callback: descriptor of the open day directory, its name, the day's start (Unix ms),
 * the file name, its size (0 unless NV_PARQUET_SCAN_SIZES), user data. Non-zero stops. */
typedef int (*nv_parquet_scan_fn)(int day_fd, const char *day_name, uint64_t day_start_ms, const char *file_name,
                                  uint64_t size, void *user);

/* 1 when the id is 1..63 bytes of [A-Za-z0-9._-] and not "." or "..", else 0. */
NV_API int nv_parquet_source_id_valid(const char *id);

/* Formatters return the length written, or -1 for an invalid argument or a name that does
 * not fit. Parsers return 1 on success, 0 otherwise. */
NV_API int nv_parquet_format_source_dir(const char *id, char *buf, size_t size);
NV_API int nv_parquet_parse_source_dir(const char *name, char *id, size_t size);
NV_API int nv_parquet_format_lock_name(const char *id, char *buf, size_t size);
NV_API int nv_parquet_format_day_dir(uint64_t unix_ms, char *buf, size_t size);
NV_API int nv_parquet_parse_day_dir(const char *name, uint64_t *day_start_ms);
NV_API int nv_parquet_format_file_name(uint32_t kind, uint64_t min, uint64_t max, const char *suffix, char *buf,
                                       size_t size);
NV_API int nv_parquet_parse_file_name(const char *name, nv_parquet_file_name *out);

/* Creates every missing component of path with mode 0750: 0, or -1 with errno set. */
NV_API int nv_parquet_make_dirs(const char *path);

/* Takes the source's writer lock: the descriptor that holds it (keep it open), or -1 with
 * errno set (EWOULDBLOCK when another writer holds it, EINVAL when the lock path is not a
 * regular file or does not fit). */
NV_API int nv_parquet_lock_source(const char *root, const char *id);

/* 0 when no writer holds the lock (or there is no lock file), 1 when one does, -1 with errno
 * set on another failure. */
NV_API int nv_parquet_source_locked(const char *root, const char *id);

/* Calls fn once per regular file of every day directory of the source directory source_fd
 * that overlaps [start_ms, end_ms]. Unsorted. 0, or -1 with errno set (ECANCELED when the
 * callback stopped the walk). */
NV_API int nv_parquet_scan_source(int source_fd, uint64_t start_ms, uint64_t end_ms, uint32_t flags,
                                  nv_parquet_scan_fn fn, void *user);

NV_EXTERN_C_END

#endif
