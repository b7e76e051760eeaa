/* The engine configuration read from config.jsonc, its loading, versions and reload steps. */
#ifndef NV_CONFIG_H
#define NV_CONFIG_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

#define NV_CONFIG_MAX_LOCAL_SUBNETS 16
#define NV_CONFIG_VERSION_LEN 65 /* 64 lower-case hex digits and a NUL */

/* Backend identifier states of engine.backend_id. */
enum {
    NV_BACKEND_ID_ABSENT = 0,
    NV_BACKEND_ID_VALID = 1,
    NV_BACKEND_ID_PLACEHOLDER = 2,
    NV_BACKEND_ID_NOT_CANONICAL = 3,
    NV_BACKEND_ID_NOT_STRING = 4,
};

/* Carry-over protocol bits. */
enum {
    NV_CARRYOVER_TCP = 1u << 0,
    NV_CARRYOVER_QUIC = 1u << 1,
    NV_CARRYOVER_WIREGUARD = 1u << 2,
};

/* direction.local_subnets: owned by the configuration that holds it. networks and
 * masks are 64-byte aligned arrays of IPv4 values in network byte order. */
typedef struct nv_direction_config {
    char **local_subnet_strs;
    uint32_t *local_subnet_networks;
    uint32_t *local_subnet_masks;
    uint8_t local_subnet_count;
} nv_direction_config;

typedef struct nv_config {
    uint32_t version;
    char name[64];
    uint32_t stats_interval_sec;
    uint32_t mempool_size;
    bool incident_recorder_enabled;
    uint32_t incident_cooldown_sec;
    bool welford_enabled;
    uint32_t welford_warmup_samples;
    uint32_t welford_alarm_z_x100;
    bool forecasting_enabled;
    uint32_t forecasting_warmup_samples;
    uint32_t forecast_horizon_sec;
    char plugin_root[256];
    char plugin_override_root[256];
    bool plugin_trust_strict;
    uint32_t backend_id_state;
    char backend_id[37];
    char config_history_dir[256];
    nv_direction_config direction;
    uint32_t max_flows;
    uint32_t hash_buckets;
    uint32_t idle_timeout_sec;
    uint32_t closed_timeout_sec;
    uint32_t long_lived_timeout_sec;
    uint16_t buffer_ring_bytes;
    bool carryover_enabled;
    uint8_t carryover_protocols;
    uint32_t carryover_max_downtime_sec;
    uint32_t carryover_min_flow_age_sec;
    char carryover_path[512];
    bool idle_resume_enabled;
    uint32_t idle_resume_window_sec;
    uint32_t unidentified_packet_limit;
    uint32_t partial_packet_limit;
    uint32_t subscriber_max_entries;
    uint32_t subscriber_name_max_len;
    uint32_t subscriber_device_max_len;
    char oui_db[256];
    int32_t live_batch_ms;
    char config_path[256];
    bool loaded;
} nv_config;

struct cJSON;

/* Document checks (config document). */
NV_API int nv_config_validate_workers(const struct cJSON *document);
NV_API void nv_config_dump(void);

/* Folder finders of the install layout (plug-in folder trust). */
NV_API int nv_config_macos_app_resource_root(int override_folder, char *destination, size_t capacity);
NV_API int nv_config_macos_private_override_root(const char *home_directory, char *destination, size_t capacity);

/* Loading, versions and the running configuration. */
NV_API extern nv_config g_config;
NV_API extern char g_running_version[NV_CONFIG_VERSION_LEN];

NV_API int nv_config_load(const char *path);
NV_API int nv_config_reload(void);
NV_API int nv_config_load_from_json(const struct cJSON *document, const char *path);
NV_API int nv_config_load_check_json(const struct cJSON *document, const char *path);
NV_API int nv_config_check_json(const struct cJSON *document, const char *path);
NV_API struct cJSON *nv_config_load_json(const char *path);
NV_API struct cJSON *nv_config_load_json_versioned(const char *path, char version[NV_CONFIG_VERSION_LEN]);
NV_API int nv_config_version_of(const void *bytes, size_t length, char version[NV_CONFIG_VERSION_LEN]);
NV_API const char *nv_config_running_version(void);
NV_API void nv_config_set_running_version(const char *version);
NV_API const nv_config *nv_config_get(void);
NV_API uint32_t nv_config_backend_id_state(const nv_config *config);
NV_API int nv_config_backend_id(const nv_config *config, char out[37]);

/* Reload steps. */
NV_API int nv_config_build_reload_preview(const struct cJSON *document, const char *path, nv_config *preview);
NV_API void nv_config_commit_reload_preview(nv_config *preview);
NV_API void nv_config_cleanup_direction(nv_config *config);
NV_API void nv_config_strip_startup_latched(struct cJSON *document);
NV_API int nv_config_keep_startup_latched_json(struct cJSON *new_document, const struct cJSON *running_document);
NV_API int nv_config_reload_classify(const struct cJSON *old_document, const struct cJSON *new_document,
                                     struct cJSON *live_keys, struct cJSON *restart_keys);

NV_EXTERN_C_END

#endif
