/*
 * Field catalogues: every producer of named flow fields (the engine, plug-ins) describes its
 * fields once (id, canonical name, value type, JSON key), and consumers such as the flow-log
 * renderers look definitions up by id to name and type the values they write. Plug-ins check
 * the catalogues they depend on, publishes are counted per producer and field, and field
 * demand tells producers which fields the policy side reads at all.
 */
#ifndef NV_FIELD_CATALOG_H
#define NV_FIELD_CATALOG_H

#include <stdbool.h>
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

/* One required catalogue: fingerprint 0 matches any; a field id of 0 is computed from its name. */
typedef struct nv_field_requirement_field {
    uint32_t id;
    const char *canonical_name;
    uint32_t type;
    uint32_t storage;
    uint32_t ops;
} nv_field_requirement_field;

typedef struct nv_field_catalog_requirement {
    const char *producer_id;
    uint32_t schema_version;
    uint64_t fingerprint;
    const nv_field_requirement_field *fields;
    uint32_t field_count;
} nv_field_catalog_requirement;

typedef struct nv_field_schema_requirement {
    const nv_field_catalog_requirement *catalogs;
    uint32_t count;
} nv_field_schema_requirement;

/* Requirement codes. */
#define NV_FIELD_REQ_OK 0
#define NV_FIELD_REQ_MISSING_CATALOG 1
#define NV_FIELD_REQ_SCHEMA_VERSION 2
#define NV_FIELD_REQ_FINGERPRINT 3
#define NV_FIELD_REQ_MISSING_FIELD 4
#define NV_FIELD_REQ_ID_MISMATCH 5
#define NV_FIELD_REQ_TYPE 6
#define NV_FIELD_REQ_STORAGE 7
#define NV_FIELD_REQ_OPS 8

typedef struct nv_field_requirement_result {
    uint32_t code;
    const char *producer_id;
    uint32_t field_id;
    uint32_t required_value;
    uint32_t registered_value;
    uint64_t required_fingerprint;
    uint64_t registered_fingerprint;
} nv_field_requirement_result;

/* 0; -22 for an invalid catalogue or definition; -17 when two definitions share an id; -12
 * when memory runs out; -84 when the registry cannot grow. A catalogue with a registered
 * producer id replaces it, keeping the publish counts of the fields it still has. */
NV_API int nv_runtime_register_field_catalog(const nv_field_catalog *catalog);
/* 0, or -2 when no catalogue of that producer id is registered. */
NV_API int nv_runtime_unregister_field_catalog(const char *producer_id);
NV_API void nv_runtime_clear_field_catalog(void);
/* 1 and the definition of the first catalogue that has the id; 0 with out zeroed otherwise
 * (also for id 0). Safe on any thread. */
NV_API int nv_runtime_field_catalog_snapshot_any(uint32_t field_id, nv_field_def_snapshot *out);
/* "norvane.engine" and "norvane.subscriber": 0, or -1 after undoing a partial registration. */
NV_API int nv_runtime_register_builtin_field_catalogs(void);
NV_API void nv_runtime_unregister_builtin_field_catalogs(void);
NV_API bool nv_runtime_field_catalog_producer_exists(const char *producer_id);
/* A copy of the definition in a per-thread ring of 16: valid until the thread's 16th next
 * lookup. Null when not found. */
NV_API const nv_field_def *nv_runtime_field_catalog_find(const char *producer_id, uint32_t field_id);
NV_API const nv_field_def *nv_runtime_field_catalog_find_any(uint32_t field_id);
/* 1 when every required catalogue and field is present as required, else 0 with result. */
NV_API int nv_runtime_field_catalog_satisfies(const nv_field_schema_requirement *requirement,
                                              nv_field_requirement_result *result);
/* Counts one successful publish of field_id by the current plug-in; lock-free. */
NV_API void nv_runtime_field_publish_count_record(uint32_t field_id);
struct nv_prom_writer;
NV_API void nv_runtime_emit_field_catalog_prometheus_metrics(struct nv_prom_writer *writer);

/* Field demand, declared by the application registry's producer around its publications. */
NV_API void nv_runtime_field_demand_begin_internal(const void *capability);
/* 0, or -28 once the staging set is full (every field is then required). */
NV_API int nv_runtime_field_demand_add_internal(const void *capability, const char *canonical_name, uint32_t type);
NV_API void nv_runtime_field_demand_commit_internal(const void *capability);
NV_API void nv_runtime_field_demand_stage_close_internal(const void *capability);
NV_API void nv_runtime_field_demand_publish_staged_internal(const void *capability);
/* 1 required, 0 not required; lock-free. */
NV_API int nv_runtime_is_field_required(const char *canonical_name, uint32_t type);

NV_EXTERN_C_END

#endif
