// Pools, scalar arrays and typed-table payloads of the signature bundle: the records
// builders intern values and append scalar runs here and get back exactly the canonical
// payloads the verifier demands. Failures go to the diagnostic under the first-error
// rule, "E_ABI9" unless a resource failure ("E_INTERNAL"); a failing call changes nothing.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "frontend/diag.h"
#include "signatures/framing.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nrc_abi9_value {
    uint8_t *bytes;  // the pool's own copy (malloc); null for an empty value
    size_t length;
} nrc_abi9_value;

// STRING_POOL (strings set) or BLOB_POOL. Zeroed is an empty, open blob pool; set strings
// before the first add for a string pool. Values are kept in arrival order with a hash
// index while the pool is open and sorted once when it freezes (freeze, the first
// identifier lookup, payload building), so identifiers are the sorted positions.
typedef struct nrc_abi9_pool {
    nrc_abi9_value *values;
    size_t count;
    size_t capacity;
    uint64_t *index;  // open addressing over value numbers + 1; null once frozen
    size_t index_slots;
    bool frozen;
    bool strings;
} nrc_abi9_pool;

typedef struct nrc_abi9_u32_array {
    uint32_t *values;
    size_t count;
    size_t capacity;
    bool has_owner;  // the owner of the last appended run
    uint32_t owner_section;
    uint32_t owner_record;
    uint32_t owner_field;
} nrc_abi9_u32_array;

typedef struct nrc_abi9_u64_array {
    uint64_t *values;
    size_t count;
    size_t capacity;
    uint32_t next_kv_table;  // the KV_TABLES record whose authorisation words come next
} nrc_abi9_u64_array;

// A payload the caller owns and frees with free().
typedef struct nrc_abi9_payload {
    uint8_t *bytes;
    size_t size;
} nrc_abi9_payload;

typedef struct nrc_abi9_range {
    uint32_t first;
    uint32_t count;
} nrc_abi9_range;

// Grows *items (elements of size bytes, *capacity allocated) to hold needed elements:
// 16 when empty, doubled until it suffices, exactly needed when doubling overflows.
bool nrc_abi9_reserve(void **items, size_t *capacity, size_t needed, size_t size, nrc_diag *diag);

// Interns a value; operational string values must not hold U+0000.
bool nrc_abi9_pool_add(nrc_abi9_pool *pool, const void *bytes, size_t length, bool operational,
                       nrc_diag *diag);
void nrc_abi9_pool_freeze(nrc_abi9_pool *pool);
// The value's 1-based identifier; freezes the pool.
bool nrc_abi9_pool_id(nrc_abi9_pool *pool, const void *bytes, size_t length, uint32_t *out_id,
                      nrc_diag *diag);
// The NVP9 payload; freezes the pool.
bool nrc_abi9_pool_payload(nrc_abi9_pool *pool, nrc_abi9_payload *out, nrc_diag *diag);
void nrc_abi9_pool_clear(nrc_abi9_pool *pool);

// Appends a run owned by (section code in the low 32 bits, record index in the high 32
// bits) at field_offset; owners must come in strictly increasing (section, record, field)
// order. A zero count gives (0, 0) and records nothing.
bool nrc_abi9_u32_append(nrc_abi9_u32_array *array, uint64_t owner, uint32_t field_offset,
                         const uint32_t *values, size_t count, nrc_abi9_range *out, nrc_diag *diag);
// Appends the writer then the reader authorisation words of KV table kv_table, which must
// be the next one expected; out gets (writer first, writer count, reader first, reader count).
bool nrc_abi9_u64_append(nrc_abi9_u64_array *array, uint32_t kv_table, const uint64_t *writer,
                         size_t writer_count, const uint64_t *reader, size_t reader_count,
                         uint32_t out[4], nrc_diag *diag);
bool nrc_abi9_u32_payload(const nrc_abi9_u32_array *array, nrc_abi9_payload *out, nrc_diag *diag);
bool nrc_abi9_u64_payload(const nrc_abi9_u64_array *array, nrc_abi9_payload *out, nrc_diag *diag);
void nrc_abi9_u32_clear(nrc_abi9_u32_array *array);
void nrc_abi9_u64_clear(nrc_abi9_u64_array *array);

// A zeroed typed-table payload of record_count records with its header written.
bool nrc_abi9_table_alloc(uint32_t section, size_t record_count, nrc_abi9_payload *out, nrc_diag *diag);
// A typed-table payload holding a copy of record_count records given as length bytes.
bool nrc_abi9_typed_table(uint32_t section, size_t record_count, const void *records, size_t length,
                          nrc_abi9_payload *out, nrc_diag *diag);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, nothing cut short.
bool nrc_abi9_utf8(const void *bytes, size_t length);
// A malloc'd quoted, escaped copy for messages; null after "abi9: out of memory".
char *nrc_abi9_quote(const void *bytes, size_t length, nrc_diag *diag);

#ifdef __cplusplus
}
#endif
