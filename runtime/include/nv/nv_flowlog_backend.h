/*
 * Flow-log back ends: a back-end type is a table of operations registered once per process;
 * an instance pairs a type with the state its init built from one
 * flow_logger.backends.<name> object. The logger thread is the only user of an instance
 * between start and stop. Also the routines the file back ends share: the last-error record
 * and size-based rotation of the open file.
 */
#ifndef NV_FLOWLOG_BACKEND_H
#define NV_FLOWLOG_BACKEND_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct cJSON;
typedef struct nv_flowlog_record nv_flowlog_record;
typedef struct nv_flowlog_names nv_flowlog_names;

/* Results of back-end operations (0 on success). */
#define NV_BACKEND_FAIL (-1) /* init, reopen, rotation: any failure but configuration */
#define NV_BACKEND_EWRITE (-2) /* write failed; also "no error recorded" from last_error */
#define NV_BACKEND_EFLUSH (-3) /* flush failed */
#define NV_BACKEND_ECONFIG (-4) /* validate/init: configuration problem */

#define NV_BACKEND_MAX_TYPES 16
#define NV_BACKEND_NAME_BYTES 64 /* instance name: at most 63 characters */
#define NV_BACKEND_ERRBUF_BYTES 192 /* validator message buffer the logger passes */
#define NV_BACKEND_ERROR_MESSAGE_BYTES 192
#define NV_BACKEND_PATH_MAX 255 /* file back ends: path of 1 to 255 bytes */
#define NV_BACKEND_ARCHIVE_NAME_MAX 299 /* "<path>.<n>" */

/* Six counters, in this order. */
typedef struct nv_backend_stats {
    uint64_t records_written;
    uint64_t write_failures;
    uint64_t bytes_written;
    uint64_t flushes;
    uint64_t flush_failures;
    uint64_t reopens;
} nv_backend_stats;

/* The most recent failure of a file back end. code is the interface's fixed errno number
 * (nv_errno.h), 0 when none is recorded; storage is 1 for EIO, ENOSPC, EROFS and EDQUOT. */
typedef struct nv_backend_error {
    int32_t code;
    uint8_t storage;
    char message[NV_BACKEND_ERROR_MESSAGE_BYTES];
} nv_backend_error;

/* A back-end type: name, description and nine operations in this order. Only init and
 * write are required. */
typedef struct nv_backend_type {
    const char *name;
    const char *description;
    /* Parse without side effects: 0, or -4 with "key: problem" in errbuf. */
    int (*validate)(const struct cJSON *config, char *errbuf, size_t errsize);
    /* Parse and open: 0 with *state set, -4 on a configuration problem (printed on stderr),
     * -1 on any other failure. config may be null. */
    int (*init)(const struct cJSON *config, void **state);
    /* 0, or negative on failure. */
    int (*write)(const nv_flowlog_record *record, const nv_flowlog_names *names, void *state);
    /* Flush what is pending, close, free. */
    void (*destroy)(void *state);
    /* 0 or negative. */
    int (*flush)(void *state);
    void (*get_stats)(void *state, nv_backend_stats *stats);
    /* Close and reopen the destination: 0 or -1. */
    int (*reopen)(void *state);
    /* 0 with the most recent failure described, -2 when none is recorded. */
    int (*last_error)(void *state, int32_t *code, char *buf, size_t size, bool *reopen_advised);
    /* Finish queued work before the final flush at shutdown. */
    void (*drain)(void *state);
} nv_backend_type;

/* One configured back end. The counters and the failure memo are kept by the generic calls
 * and the logger thread. */
typedef struct nv_flowlog_backend {
    const nv_backend_type *type;
    void *state;
    uint8_t active; /* set at creation; only active instances are written, flushed, reopened */
    char name[NV_BACKEND_NAME_BYTES];
    nv_backend_stats counters; /* used when the type has no get_stats */
    /* Failure memo of the logger's failure reporting. */
    uint64_t last_report_ns;
    uint64_t suppressed_failures;
    uint64_t writes_since_failure;
    uint64_t reopen_backoff_ns;
    uint64_t next_reopen_ns;
    uint8_t reopen_requested;
} nv_flowlog_backend;

/* Registry (process-wide, append-only, at most 16 types). */
/* 0 when appended or a type of that name is already registered (the first stays); -1 for a
 * null or nameless type, or when the registry is full. */
NV_API int nv_backend_register(const nv_backend_type *type);
/* Registers csv, json, toon, stdout, nats, sqlite, parquet (those built in); idempotent. */
NV_API void nv_backend_register_builtins(void);
NV_API const nv_backend_type *nv_backend_find(const char *name);
/* Copies up to max type pointers in registration order; returns how many. */
NV_API size_t nv_backend_list(const nv_backend_type **types, size_t max);

/* Instances. */
/* The type comes from the config's string "type". Null on failure (printed on stderr). */
NV_API nv_flowlog_backend *nv_backend_create(const struct cJSON *config);
NV_API nv_flowlog_backend *nv_backend_create_type(const char *name, const struct cJSON *config);
/* -2 for null arguments or an inactive instance; else the type's write, counted. */
NV_API int nv_backend_write(nv_flowlog_backend *backend, const nv_flowlog_record *record,
                            const nv_flowlog_names *names);
/* -3 for a null or inactive instance; 0 without a flush operation; else flush, counted. */
NV_API int nv_backend_flush(nv_flowlog_backend *backend);
/* The type's last_error; -2 when it has none. */
NV_API int nv_backend_last_error(nv_flowlog_backend *backend, int32_t *code, char *buf, size_t size,
                                 bool *reopen_advised);
/* The type's reopen for an active instance that has one, else 0. */
NV_API int nv_backend_reopen(nv_flowlog_backend *backend);
NV_API void nv_backend_destroy(nv_flowlog_backend *backend);
/* The type's get_stats, or the instance's generic counters. -2 for null arguments. */
NV_API int nv_backend_get_stats(const nv_flowlog_backend *backend, nv_backend_stats *stats);

/* Shared by the file back ends. */
/* Records a failure: errnum is the native errno of the failed call (0 counts as EIO);
 * message "could not <verb> '<path>': <system text>". */
NV_API void nv_backend_file_fail(nv_backend_error *error, int errnum, const char *verb, const char *path);
/* -2 when nothing is recorded; else 0 with the code, the message (when buf is given) and
 * reopen advised when the file is not open or the failure is of the storage class. */
NV_API int nv_backend_file_last_error(const nv_backend_error *error, bool file_open, int32_t *code, char *buf,
                                      size_t size, bool *reopen_advised);
/* Rotates *stream (open on path) once it holds rotate_size_mb MiB: 0 when not due, 1 after
 * a rotation (*stream is then the new empty file), -1 on failure with error filled (*stream
 * may then be null). Archives are "<path>.0" (newest) to "<path>.<rotate_count>". */
NV_API int nv_backend_rotate_file(FILE **stream, const char *path, uint32_t rotate_size_mb, uint32_t rotate_count,
                                  nv_backend_error *error);

NV_EXTERN_C_END

#endif
