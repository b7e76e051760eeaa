/* The vocabulary of live queries (fields, columns, operations), the query a client sends, the
 * record it decodes into, the self-contained form a subscription keeps, and the live service's
 * status codes as API errors. Pure data handling for the event-loop thread: nothing here locks
 * or allocates. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <cjson/cJSON.h>

#include "api/api_c.h"

NV_API_C_BEGIN

typedef enum nv_api_live_field {
    NV_API_LIVE_FIELD_NONE = 0,
    NV_API_LIVE_FIELD_APP = 1,
    NV_API_LIVE_FIELD_BASE_APP = 2,
    NV_API_LIVE_FIELD_HOSTNAME = 3,
    NV_API_LIVE_FIELD_DESTINATION_IP = 4,
    NV_API_LIVE_FIELD_DESTINATION_PORT = 5,
    NV_API_LIVE_FIELD_SOURCE_IP = 6,
    NV_API_LIVE_FIELD_SOURCE_PORT = 7,
    NV_API_LIVE_FIELD_PROTOCOL = 8,
    NV_API_LIVE_FIELD_IP_VERSION = 9,
    NV_API_LIVE_FIELD_DEVICE = 10,
    NV_API_LIVE_FIELD_SUBSCRIBER = 11,
    NV_API_LIVE_FIELD_SIGNATURE = 12,
    NV_API_LIVE_FIELD_APPLICATION = 13,
    NV_API_LIVE_FIELD_PROCESS = 14,
    NV_API_LIVE_FIELD_PROCESS_ID = 15,
    NV_API_LIVE_FIELD_APPLICATION_APP = 16,
    NV_API_LIVE_FIELD_APP_CATEGORY = 17,
    NV_API_LIVE_FIELD_CLASSIFIERS = 18,
    NV_API_LIVE_FIELD_APP_VENDOR = 19,
    NV_API_LIVE_FIELD_SCORES = 20,
} nv_api_live_field;

typedef enum nv_api_live_column {
    NV_API_LIVE_COLUMN_NONE = 0,
    NV_API_LIVE_COLUMN_DOWNLOAD_BYTES = 1,
    NV_API_LIVE_COLUMN_UPLOAD_BYTES = 2,
    NV_API_LIVE_COLUMN_TOTAL_BYTES = 3,
    NV_API_LIVE_COLUMN_DOWNLOAD_PACKETS = 4,
    NV_API_LIVE_COLUMN_UPLOAD_PACKETS = 5,
    NV_API_LIVE_COLUMN_TOTAL_PACKETS = 6,
    NV_API_LIVE_COLUMN_ACTIVE_CONNECTIONS = 7,
    NV_API_LIVE_COLUMN_THROUGHPUT = 8,
    NV_API_LIVE_COLUMN_SERVER_NETWORK_AVERAGE = 9,
    NV_API_LIVE_COLUMN_SERVER_NETWORK_MEDIAN = 10,
    NV_API_LIVE_COLUMN_SERVER_NETWORK_P95 = 11,
    NV_API_LIVE_COLUMN_SERVER_NETWORK_MAXIMUM = 12,
    NV_API_LIVE_COLUMN_SERVER_NETWORK_COVERAGE = 13,
    NV_API_LIVE_COLUMN_CLIENT_NETWORK_AVERAGE = 14,
    NV_API_LIVE_COLUMN_CLIENT_NETWORK_MEDIAN = 15,
    NV_API_LIVE_COLUMN_CLIENT_NETWORK_P95 = 16,
    NV_API_LIVE_COLUMN_CLIENT_NETWORK_MAXIMUM = 17,
    NV_API_LIVE_COLUMN_CLIENT_NETWORK_COVERAGE = 18,
    NV_API_LIVE_COLUMN_SERVER_DATA_AVERAGE = 19,
    NV_API_LIVE_COLUMN_SERVER_DATA_MEDIAN = 20,
    NV_API_LIVE_COLUMN_SERVER_DATA_P95 = 21,
    NV_API_LIVE_COLUMN_SERVER_DATA_MAXIMUM = 22,
    NV_API_LIVE_COLUMN_SERVER_DATA_COVERAGE = 23,
    NV_API_LIVE_COLUMN_SCORE_1_LOWEST_RATING = 24,
    NV_API_LIVE_COLUMN_SCORE_2_LOWEST_RATING = 25,
    NV_API_LIVE_COLUMN_SCORE_3_LOWEST_RATING = 26,
    NV_API_LIVE_COLUMN_SCORE_4_LOWEST_RATING = 27,
    NV_API_LIVE_COLUMN_SCORE_1_LOWERED_FLOWS = 28,
    NV_API_LIVE_COLUMN_SCORE_2_LOWERED_FLOWS = 29,
    NV_API_LIVE_COLUMN_SCORE_3_LOWERED_FLOWS = 30,
    NV_API_LIVE_COLUMN_SCORE_4_LOWERED_FLOWS = 31,
} nv_api_live_column;

typedef enum nv_api_live_operation {
    NV_API_LIVE_OP_NONE = 0,
    NV_API_LIVE_OP_EQ = 1,
    NV_API_LIVE_OP_NEQ = 2,
    NV_API_LIVE_OP_CONTAINS = 3,
    NV_API_LIVE_OP_NOT_CONTAINS = 4,
    NV_API_LIVE_OP_GT = 5,
    NV_API_LIVE_OP_LT = 6,
} nv_api_live_operation;

#define NV_API_LIVE_FIELD_MAX 20u
#define NV_API_LIVE_COLUMN_MAX 31u
#define NV_API_LIVE_PATH_MAX 12u
#define NV_API_LIVE_FILTER_MAX 32u
#define NV_API_LIVE_VALUE_MAX 4096u
#define NV_API_LIVE_ARENA_BYTES 16384u
#define NV_API_LIVE_CADENCE_MIN 250u
#define NV_API_LIVE_CADENCE_MAX 30000u
#define NV_API_LIVE_ROWS_FLAT_MAX 500u
#define NV_API_LIVE_ROWS_PATH_MAX 4000u
#define NV_API_LIVE_MEMBER_BYTES 48u

typedef struct nv_api_live_filter {
    uint8_t field;
    uint8_t operation;
    uint16_t value_length; /* at most 4096 */
    const char *value; /* not terminated; see nv_api_live_query_decode for its lifetime */
} nv_api_live_filter;

typedef struct nv_api_live_query {
    uint8_t grouping;
    uint8_t sort_column; /* 0: none */
    uint8_t sort_by_key;
    uint8_t ascending;
    uint8_t column_count; /* 1..31 */
    uint8_t path_length; /* 0..12 */
    uint8_t filter_count; /* 0..32 */
    uint32_t cadence_ms;
    uint32_t max_rows;
    uint8_t columns[NV_API_LIVE_COLUMN_MAX];
    uint8_t path[NV_API_LIVE_PATH_MAX];
    nv_api_live_filter filters[NV_API_LIVE_FILTER_MAX];
} nv_api_live_query;

/* A query that owns its filter values: they sit back to back in the arena, without separators. */
typedef struct nv_api_live_stored_query {
    nv_api_live_query query; /* every filter's value reference cleared */
    uint32_t value_offsets[NV_API_LIVE_FILTER_MAX];
    uint32_t arena_length;
    char arena[NV_API_LIVE_ARENA_BYTES];
} nv_api_live_stored_query;

typedef struct nv_api_live_error {
    const char *reason; /* static reason word */
    const char *message; /* static sentence */
    char member[NV_API_LIVE_MEMBER_BYTES]; /* query, query.<name>, query.<array>[i], query.<array>[i].<name> */
} nv_api_live_error;

/* The API error a nonzero live service status stands for; reason is null when there is none. */
typedef struct nv_api_live_status_error {
    const char *code;
    const char *reason;
} nv_api_live_status_error;

const char *nv_api_live_field_name(unsigned id);
const char *nv_api_live_column_name(unsigned id);
const char *nv_api_live_operation_name(unsigned id);
unsigned nv_api_live_field_from_name(const char *text, size_t length);
unsigned nv_api_live_column_from_name(const char *text, size_t length);
unsigned nv_api_live_operation_from_name(const char *bytes, size_t length);
bool nv_api_live_column_is_count(unsigned id);
bool nv_api_live_field_is_numeric(unsigned id);
bool nv_api_live_field_is_ip(unsigned id);
const char *nv_api_live_sweep_error_name(unsigned id);
/* Status 0 is no error: both members null. */
nv_api_live_status_error nv_api_live_error_of(unsigned status);

/* Decodes the value of the member "query". The filter values then point into json's strings, so
 * the query must be stored before json is freed. On failure fills error and returns false. */
bool nv_api_live_query_decode(const cJSON *json, nv_api_live_query *query, nv_api_live_error *error);
bool nv_api_live_query_store(nv_api_live_stored_query *stored, const nv_api_live_query *query);
/* The filters of the view point into stored's arena. */
void nv_api_live_query_view(const nv_api_live_stored_query *stored, nv_api_live_query *query);

NV_API_C_END
