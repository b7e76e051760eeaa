/* History queries over the Parquet flow store: the query record, the filter and group_by
 * parsers, and the usage/top, flows and status answers. The queries run on one thread
 * (the API's history thread), which owns the cache it passes in. */
#ifndef NV_HISTORY_H
#define NV_HISTORY_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "nv/nv_api.h"

NV_EXTERN_C_BEGIN

struct cJSON;
struct nv_parquet_backend_config;

/* Key ids of filters and grouping; the numbers are fixed. */
enum nv_history_key {
    NV_HISTORY_KEY_NONE = 0,
    NV_HISTORY_KEY_APP = 1,
    NV_HISTORY_KEY_CATEGORY = 2,
    NV_HISTORY_KEY_SUBSCRIBER = 3,
    NV_HISTORY_KEY_HOST = 4,
    NV_HISTORY_KEY_DST_IP = 5,
    NV_HISTORY_KEY_DST_PORT = 6,
    NV_HISTORY_KEY_PROTO = 7,
    NV_HISTORY_KEY_SRC_IP = 8,
    NV_HISTORY_KEY_FLOW_ID = 9,
    NV_HISTORY_KEY_TYPE = 10,
    NV_HISTORY_KEY_VENDOR = 11
};

#define NV_HISTORY_MAX_CONDITIONS 16u
#define NV_HISTORY_VALUE_MAX 255u
#define NV_HISTORY_MAX_GROUPS 200000u
#define NV_HISTORY_MAX_LATEST_FLOWS 1000000u
#define NV_HISTORY_MAX_FILE_ROWS 1000000u
#define NV_HISTORY_PAGE_BYTES 786432u

typedef struct nv_history_condition {
    uint32_t key; /* enum nv_history_key */
    char value[256]; /* normalised, zero-terminated */
} nv_history_condition;

/* One parsed history request. Log times t with start < t <= end are covered. */
typedef struct nv_history_query {
    char source[64];
    uint64_t start; /* Unix ms */
    uint64_t end; /* Unix ms */
    uint64_t bucket; /* series bucket width in ms; 0 for no series */
    uint32_t group_by;
    nv_history_condition conditions[NV_HISTORY_MAX_CONDITIONS];
    uint32_t condition_count;
    uint32_t limit;
    bool latest;
    char cursor[128]; /* flows: resume point; empty for the first page */
} nv_history_query;

/* The answer of a query, or its error. answer is owned by the caller (cJSON_Delete) and is
 * null exactly when error_code is set (one of "internal_error", "invalid_query",
 * "deadline_exceeded", "invalid_cursor"; a static text). */
typedef struct nv_history_result {
    struct cJSON *answer;
    const char *error_code;
    char message[192];
} nv_history_result;

/* Per-thread cache of summed files and of status day figures. */
typedef struct nv_history_cache nv_history_cache;

NV_API nv_history_cache *nv_history_cache_create(void);
NV_API void nv_history_cache_free(nv_history_cache *cache);

/* 1 when text is exactly the name of a key allowed in group_by, else 0. */
NV_API int nv_history_parse_group_by(const char *text, uint32_t *key);
/* Appends the conditions of text to query; 1 on success (also for null or empty text), 0 with
 * the first problem's message in message (when given). */
NV_API int nv_history_parse_filter(const char *text, nv_history_query *query, char *message, size_t size);
/* Six bytes as lowercase hex pairs joined by ':' into a buffer of at least 62 bytes. */
NV_API void nv_backend_format_mac(const uint8_t mac[6], char *buffer);

/* Traffic totals, groups and series. cancel, when given, is a byte another thread sets to 1
 * (with an atomic store, e.g. __atomic_store_n) to abandon the query; cache may be null. */
NV_API nv_history_result nv_history_usage(const struct nv_parquet_backend_config *settings,
                                          const nv_history_query *query, uint64_t now_ms, const uint8_t *cancel,
                                          nv_history_cache *cache);
/* One page of flow records, newest first. */
NV_API nv_history_result nv_history_flows(const struct nv_parquet_backend_config *settings,
                                          const nv_history_query *query, const uint8_t *cancel);
/* Sources of the store and the flows files, bytes and log-time span of one source. */
NV_API nv_history_result nv_history_status(const char *store_root, const char *source_id, nv_history_cache *cache);

NV_EXTERN_C_END

#endif
