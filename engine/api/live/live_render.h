/* JSON for the live routes and streams, written into caller-owned fixed buffers without
 * allocating: strings, numbers, snapshot rows, summaries and the head of a flow-detail answer.
 * Writers append at the buffer's length, never past its capacity, add no NUL, and leave the
 * buffer as they found it when they fail. Results are errno values: 0, EINVAL (bad arguments or a
 * cell that contradicts its column), EILSEQ (not well-formed UTF-8, or a NUL) or ENOSPC. Only the
 * flow page, a cJSON tree, allocates. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <cjson/cJSON.h>

#include "api/api_c.h"
#include "api/live/live_pages.h"

NV_API_C_BEGIN

typedef struct nv_api_live_writer {
    char *bytes; /* null only with capacity 0 */
    size_t capacity;
    size_t length; /* at most capacity */
} nv_api_live_writer;

#define NV_API_LIVE_NUMBER_BYTES 32u

size_t nv_api_live_json_escaped_length(const void *bytes, size_t length);
bool nv_api_live_json_utf8(const void *bytes, size_t length);
int nv_api_live_json_string(nv_api_live_writer *buffer, const void *text, size_t length);
/* Appends whole escaped characters while they fit; *consumed tells where to continue. The text
 * must have been checked as a whole before. */
int nv_api_live_json_escape_part(nv_api_live_writer *buffer, const void *text, size_t length, size_t *consumed);
bool nv_api_live_json_number(char text[NV_API_LIVE_NUMBER_BYTES], double value);
int nv_api_live_json_row(nv_api_live_writer *buffer, const nv_api_live_row *row);
int nv_api_live_json_summary(nv_api_live_writer *buffer, const nv_api_live_summary *summary);
cJSON *nv_api_live_json_flow_page(const nv_api_live_flow_page *page, uint64_t generation);
/* Opens the envelope of a flow-detail answer up to the flow's JSON string; the caller appends the
 * escaped text and closes with "}} after a quote. */
int nv_api_live_json_detail_head(nv_api_live_writer *buffer, const char *request_id, const char *engine_instance,
                                 uint64_t session_id, uint64_t instance_id, uint64_t generation);

NV_API_C_END
