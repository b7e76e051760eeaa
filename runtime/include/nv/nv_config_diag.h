/* Located configuration diagnostics and the strict JSON-with-comments parser. */
#ifndef NV_CONFIG_DIAG_H
#define NV_CONFIG_DIAG_H

#include <stddef.h>
#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct cJSON;

#define NV_CONFIG_DIAG_MAX 8

typedef struct nv_config_diag_entry {
    char path[128]; /* dotted member path, or empty */
    uint32_t line; /* 1-based line of a syntax error, 0 when none */
    char message[256];
} nv_config_diag_entry;

typedef struct nv_config_diagnostics {
    uint32_t count;
    nv_config_diag_entry entries[NV_CONFIG_DIAG_MAX];
} nv_config_diagnostics;

NV_API void nv_config_diag_capture(nv_config_diagnostics *record);
NV_API void nv_config_diag_add(const char *path, uint32_t line, const char *message);
NV_API void nv_config_diag_errorf(const char *path, const char *format, ...) __attribute__((format(printf, 2, 3)));

NV_API struct cJSON *nv_config_parse_jsonc(const char *bytes, size_t length);

NV_EXTERN_C_END

#endif
