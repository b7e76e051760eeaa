/*
 * Field catalogues: every producer of named flow fields (the engine, plug-ins) describes its
 * fields once (id, canonical name, value type, JSON key), and consumers such as the flow-log
 * renderers look definitions up by id to name and type the values they write.
 */
#ifndef NV_FIELD_CATALOG_H
#define NV_FIELD_CATALOG_H

#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

#define NV_FIELD_CATALOG_TEXT_BYTES 128

/* One field as a producer hands it in. An id of 0 means: the FNV-1a 32-bit hash of the
 * canonical name. */
typedef struct nv_field_def {
    uint32_t id;
    const char *canonical_name;
    uint32_t type; /* value kinds 1 to 10, as in flow field publishing */
    uint32_t storage;
    uint16_t max_len;
    const char *json_key; /* optional; "|" options follow the key */
    uint32_t ops;
} nv_field_def;

typedef struct nv_field_catalog {
    const char *producer_id;
    uint32_t schema_version;
    uint64_t fingerprint;
    const nv_field_def *fields;
    uint32_t field_count;
} nv_field_catalog;

/* A copy of one registered definition, texts terminated and cut to fit. */
typedef struct nv_field_def_snapshot {
    uint32_t id;
    uint32_t type;
    uint32_t storage;
    uint16_t max_len;
    uint32_t ops;
    uint8_t found;
    uint8_t inspection; /* canonical name begins "flow.inspection." */
    char canonical_name[NV_FIELD_CATALOG_TEXT_BYTES];
    char json_key[NV_FIELD_CATALOG_TEXT_BYTES];
} nv_field_def_snapshot;

/* 0; -22 for an invalid catalogue or definition; -17 when two definitions share an id; -12
 * when memory runs out. A catalogue with a registered producer id replaces it. */
NV_API int nv_runtime_register_field_catalog(const nv_field_catalog *catalog);
/* 0, or -2 when no catalogue of that producer id is registered. */
NV_API int nv_runtime_unregister_field_catalog(const char *producer_id);
NV_API void nv_runtime_clear_field_catalog(void);
/* 1 and the definition of the first catalogue that has the id; 0 with out zeroed otherwise
 * (also for id 0). Safe on any thread. */
NV_API int nv_runtime_field_catalog_snapshot_any(uint32_t field_id, nv_field_def_snapshot *out);
/* Counts one successful publish of field_id by the current plug-in. */
NV_API void nv_runtime_field_publish_count_record(uint32_t field_id);

NV_EXTERN_C_END

#endif
