/*
 * The parquet flow-log back end: records become rows of in-memory column batches that the
 * writer thread "nv-parquet" turns into day-partitioned flows, usage and resources files.
 * Besides the back-end operations (registered as type "parquet"), the calls the history
 * importer and the status routes use, and the process-wide registry of running writers.
 */
#ifndef NV_PARQUET_WRITER_H
#define NV_PARQUET_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include "nv_api.h"
#include "nv_flowlog_record.h"

NV_EXTERN_C_BEGIN

struct cJSON;
typedef struct nv_parquet_writer nv_parquet_writer;

/* Writer states as reported outside. */
#define NV_PARQUET_NOT_RUNNING 0u
#define NV_PARQUET_RECORDING 1u
#define NV_PARQUET_WAITING_FOR_LOCK 2u

typedef struct nv_parquet_writer_entry {
    uint32_t state;
    char source_id[64];
    uint64_t records_lost; /* lost in failed writes plus refused for lack of the lock */
    char error[256]; /* the lock error while waiting, else empty */
} nv_parquet_writer_entry;

/* Clocks a creator may supply: monotonic nanoseconds and Unix milliseconds. */
typedef uint64_t (*nv_parquet_clock_fn)(void);

/* 0 with the writer in *out; -4 for invalid settings; -1 for any other failure. */
NV_API int nv_parquet_backend_init_with_clocks(const struct cJSON *object, nv_parquet_clock_fn monotonic_ns,
                                               nv_parquet_clock_fn wall_ms, nv_parquet_writer **out);
/* The importer's entry: like the back end's write, with the six group texts (inspection,
 * behavior, analysis, heuristics, geo, process) from the caller; a null text or a negative
 * length means the group is absent. Waits for a free batch instead of dropping. 0 or -2. */
NV_API int nv_parquet_backend_write_rendered(nv_parquet_writer *writer, const nv_flowlog_record *record,
                                             const nv_flowlog_names *names, const char *const groups[6],
                                             const int32_t lengths[6]);
/* Waits until nothing is queued and the writer thread is idle; reports the failed writes and
 * the records lost in them. */
NV_API void nv_parquet_backend_sync(nv_parquet_writer *writer, uint64_t *failed_writes, uint64_t *records_lost);
/* While held, the writer thread writes nothing (queued batches wait). */
NV_API void nv_parquet_backend_hold_writer(nv_parquet_writer *writer, int on);
/* Runs one retention pass on the writer thread and waits for it. */
NV_API void nv_parquet_backend_run_retention(nv_parquet_writer *writer);
/* Stops the writer (writing what is queued) and frees it. */
NV_API void nv_parquet_backend_cleanup(nv_parquet_writer *writer);

/* Entries of the running writers on root (all roots when null), one per source id; *out is
 * allocated (free() it) or null when none runs. Returns the count. */
NV_API size_t nv_parquet_writers(const char *root, nv_parquet_writer_entry **out);
/* Zeroes *out, then fills it from the running writers of that root and source. */
NV_API void nv_parquet_writer_info(const char *root, const char *source_id, nv_parquet_writer_entry *out);
/* "recording", "waiting_for_lock", else "not_running". */
NV_API const char *nv_parquet_writer_state_name(uint32_t state);

NV_EXTERN_C_END

#endif
