/* Pages of the live service's seven calls: NVLQ requests built here and NVLR answers checked
 * here, completely, before anything of them reaches a client. Encoders return 0, -EINVAL for a
 * request that cannot be built or -ENOSPC for a buffer smaller than the page (*length is 0 on
 * failure). Decoders return 0 or -EBADMSG (the record is then cleared); an answer with a nonzero
 * status decodes to that status and nothing else. Decoded records point into the answer. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "api/api_c.h"
#include "api/live/live_query.h"

NV_API_C_BEGIN

enum {
    NV_API_LIVE_PAGE_VALIDATE = 1,
    NV_API_LIVE_PAGE_ATTACH = 2,
    NV_API_LIVE_PAGE_SWEEP = 3,
    NV_API_LIVE_PAGE_CHUNK = 4,
    NV_API_LIVE_PAGE_DETACH = 5,
    NV_API_LIVE_PAGE_LIST_FLOWS = 6,
    NV_API_LIVE_PAGE_FLOW_DETAIL = 7,
};

#define NV_API_LIVE_STATUS_MAX 17u
#define NV_API_LIVE_REQUEST_MAX 16603u
#define NV_API_LIVE_ANSWER_HEADER 16u
#define NV_API_LIVE_SWEEP_ANSWER_BYTES 224u
#define NV_API_LIVE_CHUNK_HEADER 48u
#define NV_API_LIVE_SNAPSHOT_ROWS_MAX 4000u
#define NV_API_LIVE_CHUNK_BUDGET_MIN 32768u
#define NV_API_LIVE_CHUNK_BUDGET_MAX 33554432u
#define NV_API_LIVE_KEY_MAX 2889u
#define NV_API_LIVE_FLOW_PAGE_ITEMS_MAX 500u
#define NV_API_LIVE_FLOW_PAGE_ANSWER_MAX 8048u
#define NV_API_LIVE_FLOW_JSON_MAX 524287u
#define NV_API_LIVE_FLOW_DETAIL_OFFERED 524320u

typedef struct nv_api_live_attachment {
    uint32_t index; /* 0 or 1 */
    uint64_t token; /* nonzero */
} nv_api_live_attachment;

typedef struct nv_api_live_validated {
    uint8_t status;
    uint64_t session_id;
} nv_api_live_validated;

typedef struct nv_api_live_attached {
    uint8_t status;
    nv_api_live_attachment attachment;
    uint64_t session_id;
    uint64_t first_sweep_due_ms; /* monotonic, the executor's clock */
} nv_api_live_attached;

typedef struct nv_api_live_summary {
    uint64_t download_bytes, upload_bytes, download_packets, upload_packets, active_connections, new_connections;
    bool traffic; /* without traffic only active_connections is meaningful */
} nv_api_live_summary;

typedef struct nv_api_live_sweep {
    uint8_t status;
    uint64_t snapshot_id, generation, stamp;
    uint64_t next_due_ms; /* monotonic, the executor's clock */
    uint64_t interval_ms, dropped_ends;
    uint32_t skipped_busy, total_matches, row_count;
    bool warm_up, gap, truncated;
    uint8_t sweep_error; /* 0, or a name of nv_api_live_sweep_error_name */
    uint8_t cell_count;
    uint8_t cell_columns[NV_API_LIVE_COLUMN_MAX];
    nv_api_live_summary summary, global_summary;
} nv_api_live_sweep;

enum { NV_API_LIVE_CELL_EMPTY = 0, NV_API_LIVE_CELL_COUNT = 1, NV_API_LIVE_CELL_VALUE = 2 };

typedef struct nv_api_live_cell {
    uint8_t column;
    uint8_t kind;
    uint64_t count;
    double value;
} nv_api_live_cell;

typedef struct nv_api_live_row {
    const uint8_t *key; /* UTF-8, not terminated */
    uint16_t key_length;
    uint8_t cell_count;
    nv_api_live_cell cells[NV_API_LIVE_COLUMN_MAX];
} nv_api_live_row;

typedef struct nv_api_live_chunk {
    uint8_t status;
    uint64_t snapshot_id;
    uint32_t first_row, row_count, snapshot_rows, encoded_size;
    uint8_t cells_per_row;
    const uint8_t *rows; /* the first row */
    const uint8_t *end; /* the end of the rows */
    const uint8_t *next; /* where nv_api_live_chunk_next continues */
} nv_api_live_chunk;

typedef struct nv_api_live_flow_page {
    uint8_t status;
    uint64_t session_id, next_after_instance_id;
    uint32_t total_matches, skipped_busy, item_count;
    bool more, gap;
    uint8_t variant; /* the byte at offset 45: 1 or 2 */
    const uint8_t *items; /* item_count items of 16 bytes */
} nv_api_live_flow_page;

typedef struct nv_api_live_flow_detail {
    uint8_t status;
    uint64_t tag; /* the nonzero value at offset 16 */
    uint32_t json_length;
    uint8_t format;
    const char *json; /* json_length bytes, no NUL, not terminated */
} nv_api_live_flow_detail;

int nv_api_live_encode_validate(const nv_api_live_query *query, bool creating, uint8_t *buffer, size_t capacity,
                                size_t *length);
/* attachment null: a fresh attachment; else the one being continued. */
int nv_api_live_encode_attach(uint64_t generation, const nv_api_live_attachment *attachment,
                              const nv_api_live_query *query, uint8_t *buffer, size_t capacity, size_t *length);
int nv_api_live_encode_sweep(const nv_api_live_attachment *attachment, uint8_t *buffer, size_t capacity,
                             size_t *length);
int nv_api_live_encode_detach(const nv_api_live_attachment *attachment, uint8_t *buffer, size_t capacity,
                              size_t *length);
int nv_api_live_encode_chunk(const nv_api_live_attachment *attachment, uint64_t snapshot_id, uint32_t first_row,
                             uint32_t max_rows, uint32_t byte_budget, uint8_t *buffer, size_t capacity,
                             size_t *length);
int nv_api_live_encode_list_flows(const nv_api_live_query *query, bool continuing, uint64_t session_id,
                                  uint64_t after_instance_id, uint8_t *buffer, size_t capacity, size_t *length);
int nv_api_live_encode_flow_detail(uint64_t session_id, uint64_t instance_id, uint8_t *buffer, size_t capacity,
                                   size_t *length);

/* result: the service's integer result, which must equal the page's status byte. */
int nv_api_live_decode_validate(const uint8_t *answer, size_t length, int32_t result, nv_api_live_validated *out);
int nv_api_live_decode_attach(const uint8_t *answer, size_t length, int32_t result, nv_api_live_attached *out);
int nv_api_live_decode_sweep(const uint8_t *answer, size_t length, int32_t result, nv_api_live_sweep *out);
/* The status of a detach answer, which carries nothing else. */
int nv_api_live_decode_detach(const uint8_t *answer, size_t length, int32_t result, uint8_t *status);
/* sweep, when given, is the decoded sweep the chunk belongs to. */
int nv_api_live_decode_chunk(const uint8_t *answer, size_t length, int32_t result, const nv_api_live_sweep *sweep,
                             nv_api_live_chunk *out);
int nv_api_live_decode_list_flows(const uint8_t *answer, size_t length, int32_t result, nv_api_live_flow_page *out);
int nv_api_live_decode_flow_detail(const uint8_t *answer, size_t length, int32_t result,
                                   nv_api_live_flow_detail *out);

/* The next row of a decoded chunk, false after the last. */
bool nv_api_live_chunk_next(nv_api_live_chunk *chunk, nv_api_live_row *row);
/* One item of a decoded list-flows page; false when index is past the last. */
bool nv_api_live_flow_page_item(const nv_api_live_flow_page *page, uint32_t index, uint64_t *instance_id,
                                uint32_t *flow_id);

NV_API_C_END
