/* The running configuration: the engine document with one merged, schema-checked entry per
 * plug-in bundle, its previews for reloads, and the views plug-ins read. */
#ifndef NV_RUNNING_CONFIG_H
#define NV_RUNNING_CONFIG_H

#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct cJSON;

#define NV_RUNNING_CONFIG_MAX_ENTRIES 127
#define NV_RUNNING_CONFIG_PATH_BYTES 256
#define NV_RUNNING_CONFIG_ID_BYTES 32

/* One plug-in bundle after its override is merged. Paths are cut to 255 bytes. */
typedef struct nv_running_config_entry {
    uint32_t order;
    uint8_t enabled;
    char id[NV_RUNNING_CONFIG_ID_BYTES];
    char bundle_dir[NV_RUNNING_CONFIG_PATH_BYTES];
    char bundle_config_path[NV_RUNNING_CONFIG_PATH_BYTES];
    char plugin_path[NV_RUNNING_CONFIG_PATH_BYTES];
    char schema_path[NV_RUNNING_CONFIG_PATH_BYTES];
    char override_path[NV_RUNNING_CONFIG_PATH_BYTES];
    char vendor_config_path[NV_RUNNING_CONFIG_PATH_BYTES];
    char config_source_path[NV_RUNNING_CONFIG_PATH_BYTES];
    /* plugin.jsonc ({id, enabled, order, config}) with the override merged in; owned. */
    struct cJSON *document;
} nv_running_config_entry;

typedef struct nv_running_config {
    char source_path[NV_RUNNING_CONFIG_PATH_BYTES];
    struct cJSON *engine_json;
    struct cJSON *merged_json;
    nv_running_config_entry entries[NV_RUNNING_CONFIG_MAX_ENTRIES];
    uint32_t count;
    uint8_t valid;
} nv_running_config;

NV_API extern nv_running_config g_running_config;

/* Building and replacing; 0 or -1 after an ERR line and a diagnostic. */
NV_API int nv_running_config_init(const struct cJSON *engine_json, const char *source_path);
NV_API int nv_running_config_build_preview(nv_running_config *preview, const struct cJSON *engine_json,
                                           const char *source_path);
NV_API int nv_running_config_build_named_preview(nv_running_config *preview, const char *id);
NV_API int nv_running_config_validate(const struct cJSON *engine_json, const char *source_path);
NV_API int nv_running_config_commit_preview(nv_running_config *preview);
NV_API void nv_running_config_release(nv_running_config *preview);
NV_API int nv_running_config_rebuild(void);
NV_API int nv_running_config_refresh_engine_config(void);
NV_API void nv_running_config_cleanup(void);

/* Borrowed trees of g_running_config. */
NV_API const struct cJSON *nv_running_config_engine_json(void);
NV_API const struct cJSON *nv_running_config_merged_json(void);
/* Newly allocated compact JSON text (free()), or null when absent. */
NV_API char *nv_running_config_engine_json_string(void);
NV_API char *nv_running_config_merged_json_string(void);
NV_API char *nv_rt_running_config_json(void);

NV_API const nv_running_config_entry *nv_running_config_entries(uint32_t *count_out);
NV_API const nv_running_config_entry *nv_running_config_entries_for(const nv_running_config *preview,
                                                                    uint32_t *count_out);
NV_API const nv_running_config_entry *nv_running_config_find(const char *id);
NV_API const nv_running_config_entry *nv_running_config_find_in(const nv_running_config *preview, const char *id);
/* The plug-in's merged "config" as compact JSON text ("{}" without one; free()), or null for an
 * unknown id. */
NV_API char *nv_running_config_plugin_config_json(const char *id);
NV_API char *nv_running_config_plugin_config_json_for(const nv_running_config *preview, const char *id);
NV_API char *nv_rt_plugin_config_json(const char *id);
/* The entry's plugin.so path, or null when the id is unknown or the path empty. */
NV_API const char *nv_running_config_plugin_path(const char *id);
NV_API const char *nv_running_config_plugin_path_for(const nv_running_config *preview, const char *id);

NV_EXTERN_C_END

#endif
