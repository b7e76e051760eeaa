/* Binary pages between the API and the plug-in services it calls: requests are built here and
 * answers are checked completely here before any of their content reaches a client. Every
 * function returns 0 (or a length) or a negated errno value: -EINVAL for a request that cannot be
 * built, -EBADMSG for a malformed answer. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <cjson/cJSON.h>

#include "api/api_c.h"

NV_API_C_BEGIN

/* ---- catalogue: NVCQ / NVCP ---- */

#define NV_API_CATALOGUE_REQUEST_BYTES 64u
#define NV_API_CATALOGUE_HEADER_BYTES 104u
#define NV_API_CATALOGUE_PAGE_MAX 1048576u
#define NV_API_CATALOGUE_BUDGET 1044480u
#define NV_API_CATALOGUE_LIMIT_MAX 500u
#define NV_API_CATALOGUE_IDENTITY_BYTES 32u

typedef struct nv_api_catalogue_request {
    uint64_t deadline_ns; /* monotonic */
    uint32_t limit; /* 1..500 */
    bool continuation;
    uint32_t after_id; /* continuation: the last item already delivered */
    uint8_t after_origin;
    uint8_t identity[NV_API_CATALOGUE_IDENTITY_BYTES]; /* continuation: offsets 8..39 of the issuing page */
} nv_api_catalogue_request;

typedef struct nv_api_catalogue_page {
    bool more;
    uint8_t identity[NV_API_CATALOGUE_IDENTITY_BYTES];
    uint32_t count;
    uint32_t metadata_mask;
    uint32_t last_id;
    uint8_t last_origin;
    uint32_t estimate_total;
    uint64_t mapped_bytes, arena_bytes;
    uint16_t build_year;
    uint8_t build_month, build_day;
    char builder[17];
    const uint8_t *items; /* count records, back to back */
    size_t items_length;
} nv_api_catalogue_page;

typedef struct nv_api_page_text {
    const char *bytes; /* UTF-8, not terminated */
    uint32_t length;
} nv_api_page_text;

typedef struct nv_api_catalogue_item {
    uint32_t id;
    uint8_t origin; /* 0 bundle, 1 custom */
    uint8_t state; /* 0 active, 1 tombstone */
    uint16_t metadata_mask;
    uint32_t estimate;
    nv_api_page_text name, slug;
    uint32_t category_count;
    const uint8_t *categories; /* category_count x (slug, label, icon) */
    const uint8_t *metadata; /* values in ascending bit order */
    const uint8_t *end;
} nv_api_catalogue_item;

int nv_api_catalogue_request_encode(const nv_api_catalogue_request *request, uint8_t out[NV_API_CATALOGUE_REQUEST_BYTES]);
/* Checks a whole NVCP page answered to request. */
int nv_api_catalogue_page_check(const uint8_t *page, size_t length, const nv_api_catalogue_request *request,
                                nv_api_catalogue_page *out);
/* Which rule a malformed page broke, in the order the rules are checked. */
enum {
    NV_API_CATALOGUE_BAD_LENGTH = 1,
    NV_API_CATALOGUE_BAD_FORMAT,
    NV_API_CATALOGUE_BAD_FLAGS,
    NV_API_CATALOGUE_BAD_RESERVED,
    NV_API_CATALOGUE_BAD_ITEMS_LENGTH,
    NV_API_CATALOGUE_NO_MEMORY_FIGURE,
    NV_API_CATALOGUE_BAD_BUILD_DATE,
    NV_API_CATALOGUE_BAD_BUILDER,
    NV_API_CATALOGUE_BAD_MASK,
    NV_API_CATALOGUE_TOO_MANY_ITEMS,
    NV_API_CATALOGUE_BAD_CONTINUATION,
    NV_API_CATALOGUE_OVER_BUDGET,
    NV_API_CATALOGUE_ITEM_LEAVES,
    NV_API_CATALOGUE_ITEM_ORIGIN_STATE,
    NV_API_CATALOGUE_ITEM_MASK,
    NV_API_CATALOGUE_ITEM_ORDER,
    NV_API_CATALOGUE_ITEM_NO_ESTIMATE,
    NV_API_CATALOGUE_ITEM_MALFORMED,
    NV_API_CATALOGUE_TRAILING,
    NV_API_CATALOGUE_ESTIMATE_SUM,
    NV_API_CATALOGUE_LAST_ITEM,
};
/* The same check; on -EBADMSG *fault (when given) names the broken rule. */
int nv_api_catalogue_page_check_fault(const uint8_t *page, size_t length, const nv_api_catalogue_request *request,
                                      nv_api_catalogue_page *out, int *fault);
/* Reads the record at *offset of a checked page's items and advances; 1, or 0 at the end. */
int nv_api_catalogue_item_next(const nv_api_catalogue_page *page, size_t *offset, nv_api_catalogue_item *item);
/* Reads one string at *cursor (inside a checked record) and advances. */
nv_api_page_text nv_api_page_text_next(const uint8_t **cursor);
uint32_t nv_api_page_u32_next(const uint8_t **cursor);

/* ---- situations: NVSQ / NVSR ---- */

#define NV_API_SITUATIONS_REQUEST_BYTES 24u
#define NV_API_SITUATIONS_BATCH_HEADER 48u
#define NV_API_SITUATIONS_BATCH_MAX 262144u
#define NV_API_SITUATIONS_MAX_ENTRIES 256u
#define NV_API_SITUATIONS_ENTRY_MAX 16384u
#define NV_API_SITUATIONS_ACK_ANSWER_BYTES 24u

typedef struct nv_api_situations_batch {
    bool missing; /* kind 2: the plug-in has no situations queue */
    uint64_t epoch, dropped;
    uint32_t queued, count;
    uint64_t last_sequence;
    bool more;
    const uint8_t *entries;
    size_t entries_length;
} nv_api_situations_batch;

typedef struct nv_api_situation {
    uint64_t sequence;
    nv_api_page_text json;
} nv_api_situation;

typedef struct nv_api_situations_ack {
    bool missing;
    uint32_t acked, unknown, queued;
} nv_api_situations_ack;

int nv_api_situations_pull_encode(uint64_t after, uint8_t out[NV_API_SITUATIONS_REQUEST_BYTES]);
/* Returns the request length (24 + 8n) or -EINVAL (n outside 1..256, buffer too small). */
int nv_api_situations_ack_encode(uint64_t epoch, const uint64_t *sequences, size_t n, uint8_t *out, size_t size);
int nv_api_situations_batch_check(int32_t status, const uint8_t *page, size_t length, nv_api_situations_batch *out);
int nv_api_situations_entry_next(const nv_api_situations_batch *batch, size_t *offset, nv_api_situation *entry);
int nv_api_situations_ack_check(int32_t status, const uint8_t *page, size_t length, nv_api_situations_ack *out);

/* ---- map upload: NVMQ and its JSON answer ---- */

#define NV_API_MAP_REQUEST_HEADER 80u
#define NV_API_MAP_FILE_MAX 1048576u
#define NV_API_MAP_NAME_MAX 31u
#define NV_API_MAP_ANSWER_MAX 4096u

/* expected_version null: none expected (zeros); must_not_exist asks for the version "absent".
 * Returns the request length or -EINVAL. */
int nv_api_map_request_encode(const char *name, bool must_not_exist, const uint8_t *expected_version,
                              const void *file, size_t file_length, uint8_t *out, size_t size);
/* Checks the answer text; on success *out is the parsed object (the caller frees it). */
int nv_api_map_answer_check(int32_t status, const char *text, size_t length, const char *name, cJSON **out);

/* ---- policy: NVPQ / NVPR ---- */

#define NV_API_POLICY_REQUEST_HEADER 80u
#define NV_API_POLICY_ARTEFACT_MAX 1048576u
#define NV_API_POLICY_ANSWER_MAX 1024u
#define NV_API_POLICY_RESULT_MAX 17

enum { NV_API_POLICY_READ = 0, NV_API_POLICY_COMMAND = 1, NV_API_POLICY_POLL = 2 };
enum { NV_API_POLICY_PUBLISH = 1, NV_API_POLICY_ROLLBACK = 2 };
enum { NV_API_POLICY_BODY_NONE = 0, NV_API_POLICY_BODY_STATUS = 1, NV_API_POLICY_BODY_TRANSACTION = 2 };

typedef struct nv_api_policy_request {
    int kind;
    bool final_poll; /* poll only */
    const char *transaction_id; /* lowercase UUID; null for the status read */
    const char *expected_etag; /* command only: 32 lowercase hexadecimal characters, or null */
    const void *artefact; /* publish command only */
    size_t artefact_length;
} nv_api_policy_request;

typedef struct nv_api_policy_status {
    uint8_t publication; /* 0..4 */
    uint8_t flags;
    uint8_t pending_state;
    uint32_t bundle_generation;
    char etag[33], revision[17], artefact_sha256[65], bundle_id[17], pending_transaction[37], reason[64];
} nv_api_policy_status;

typedef struct nv_api_policy_transaction {
    uint8_t operation, state, flags, error;
    uint32_t poll_hint_ms;
    uint64_t artefact_bytes, elapsed_ms;
    uint32_t bundle_generation;
    char transaction_id[37], artefact_sha256[65], expected_etag[33], result_etag[33];
    char expected_revision[17], target_revision[17], observed_revision[17], actual_revision[17], bundle_id[17];
    char reason[64];
} nv_api_policy_transaction;

typedef struct nv_api_policy_answer {
    uint32_t result; /* the policy result code */
    char message[192];
    int body_kind;
    nv_api_policy_status status;
    nv_api_policy_transaction transaction;
} nv_api_policy_answer;

/* What was asked: the status read, one transaction read, or a command or poll of operation. */
enum { NV_API_POLICY_ASKED_STATUS = 0, NV_API_POLICY_ASKED_TRANSACTION = 1, NV_API_POLICY_ASKED_COMMAND = 2 };

int nv_api_policy_request_encode(const nv_api_policy_request *request, uint8_t *out, size_t size);
/* transaction_id: the requested id (not for the status read); operation: publish or rollback for
 * a command or poll. */
int nv_api_policy_answer_check(int32_t status, const uint8_t *page, size_t length, int asked, int operation,
                               const char *transaction_id, nv_api_policy_answer *out);
/* "ok" .. "internal", or null above 17. */
const char *nv_api_policy_result_name(uint32_t result);

NV_API_C_END
