// The field catalogue: which flow fields conditions and signatures may name, with
// their ids, types, storage, operators and producers. Loaded from schema documents,
// a catalogue file or the built-in default; read-only once handed out.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "frontend/diag.h"
#include "frontend/ir_arena.h"

#ifdef __cplusplus
extern "C" {
#endif

// Texts may hold NUL bytes; their true lengths are registered here.
typedef struct nrc_catalog_text {
    const char *text;
    uint64_t length;
    struct nrc_catalog_text *next;
} nrc_catalog_text;

typedef struct nrc_field_producer {
    const char *id;
    uint32_t schema_version;
    const char *fingerprint;
} nrc_field_producer;

typedef struct nrc_catalog_field {
    const char *name;  // canonical name, such as "flow.app"
    uint32_t id;       // FNV-1a 32-bit of the name
    const char *type;  // lower case, aliases folded
    const char *storage;
    uint32_t max_len;
    const char *json_key;  // as written; may be null
    uint64_t op_count;
    const char **ops;  // lower case, aliases folded, unique, ascending
    uint64_t producer_count;
    nrc_field_producer *producers;  // ascending (id, schema_version, fingerprint)
} nrc_catalog_field;

typedef struct nrc_catalog_producer {
    const char *id;
    uint32_t schema_version;
    const char *fingerprint;
    uint64_t field_count;
    uint32_t *field_ids;
} nrc_catalog_producer;

typedef struct nrc_catalog {
    uint64_t field_count;
    nrc_catalog_field *fields;
    uint64_t producer_count;
    nrc_catalog_producer *producers;
    nrc_catalog_text *texts;  // newest first
} nrc_catalog;

typedef struct nrc_catalog_chunk {
    const char *bytes;
    uint64_t length;
} nrc_catalog_chunk;

// Owned by the caller of a load or merge; freed with nrc_catalog_clear.
typedef struct nrc_loaded_catalog {
    nrc_ir arena;
    nrc_catalog catalog;
    uint64_t chunk_count;
    nrc_catalog_chunk *chunks;  // each distinct document that went in, in load order
    const char *source;
    uint64_t source_length;
} nrc_loaded_catalog;

uint64_t nrc_catalog_string_length(const nrc_catalog *catalog, const char *text);
const char *nrc_catalog_copy_text(nrc_catalog *catalog, nrc_ir *arena, const char *bytes, uint64_t length,
                                  nrc_diag *diag);
uint32_t nrc_catalog_field_id(const char *bytes, size_t length);
const nrc_catalog_field *nrc_catalog_resolve(const nrc_catalog *catalog, const char *bytes, size_t length);
const nrc_catalog *nrc_catalog_loaded_catalog(const nrc_loaded_catalog *loaded);
const nrc_catalog_chunk *nrc_catalog_loaded_chunks(const nrc_loaded_catalog *loaded, uint64_t *count);
const char *nrc_catalog_loaded_source(const nrc_loaded_catalog *loaded, uint64_t *length);
void nrc_catalog_clear(nrc_loaded_catalog *loaded);

// Loading: each sets *out to null first and fails at once when the diagnostic holds
// an error. A directory path loads as one schema root.
bool nrc_catalog_load(const char *path, nrc_loaded_catalog **out, nrc_diag *diag);
bool nrc_catalog_load_schema_roots(const char *const *roots, size_t count, nrc_loaded_catalog **out,
                                   nrc_diag *diag);
bool nrc_catalog_load_default(nrc_loaded_catalog **out, nrc_diag *diag);
// The installed roots that hold at least one schema file, as arena texts.
bool nrc_catalog_installed_schema_roots(const char *executable, nrc_ir *arena, const char ***roots,
                                        size_t *count, nrc_diag *diag);

// Overlays the catalogues in order (null entries skipped) into a new one.
bool nrc_catalog_merge(const nrc_catalog *const *catalogs, size_t count, nrc_loaded_catalog **out,
                       nrc_diag *diag);
// Every difference between a catalogue and the one built from generated schemas, at
// most 20 and a "... N more" line; false only when memory ran out.
bool nrc_catalog_validate(const nrc_catalog *catalog, const nrc_catalog *generated, nrc_ir *arena,
                          nrc_catalog_chunk **messages, size_t *count, nrc_diag *diag);

#ifdef __cplusplus
}
#endif
