/*
 * Settings of the parquet flow-log back end (one flow_logger.backends.<name> object with
 * "type": "parquet"), and how to find them in a whole configuration document. Shared by the
 * writer, the history queries, and the programs that read the store.
 */
#ifndef NV_PARQUET_CONFIG_H
#define NV_PARQUET_CONFIG_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct cJSON;

#define NV_PARQUET_ROOT_MAX 255

typedef struct nv_parquet_backend_config {
    char path[NV_PARQUET_ROOT_MAX + 1]; /* store root */
    char source_id[64]; /* default "local" */
    uint32_t row_group_records; /* records per batch, 1..100000, default 10000 */
    uint32_t flush_interval_sec; /* 1..86400, default 300 */
    bool zstd; /* compression "zstd" (default) or "none" */
    uint32_t zstd_level; /* 1..19, default 3 */
    bool retention_enabled; /* default true */
    uint64_t max_age_ms; /* max_age_sec * 1000; 0 = no age limit */
    uint64_t max_size_bytes; /* max_size_mb * 1048576; 0 = no size limit */
    uint32_t maintenance_interval_sec; /* 1..86400, default 900 */
    bool require_shipped_marker; /* default false */
} nv_parquet_backend_config;

/* Fills settings from one back-end object (reset to the defaults first): 0, or -4 with
 * "<key>: <problem>" in msg when msg is given. */
NV_API int nv_parquet_config_parse(const struct cJSON *object, nv_parquet_backend_config *settings, char *msg,
                                   size_t size);

/* The first enabled parquet back end of the document's flow_logger that parses, with settings
 * filled; null when there is none. */
NV_API const struct cJSON *nv_parquet_config_select(const struct cJSON *document, nv_parquet_backend_config *settings);

/* 1 when nv_parquet_config_select found one, else 0. */
NV_API int nv_parquet_config_find(const struct cJSON *document, nv_parquet_backend_config *settings);

NV_EXTERN_C_END

#endif
