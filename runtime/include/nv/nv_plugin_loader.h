/*
 * The plug-in host's loader: bundle and shared-object checks, the hash manifest, the pinned
 * load of a verified plugin.so, activation, the loaded handle table and the entry accessors.
 *
 * Loading, activation and unloading run on the one thread that drives discovery, reload and
 * shutdown; none of these calls takes a lock or may run concurrently with another.
 */
#ifndef NV_PLUGIN_LOADER_H
#define NV_PLUGIN_LOADER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "nv_api.h"
#include "nv_plugin.h"

NV_EXTERN_C_BEGIN

/* ---- Hash manifest (.manifest.sha256) ---- */

#define NV_PLUGIN_HASH_MANIFEST_ENTRIES 64u
#define NV_PLUGIN_HASH_NAME_MAX 40u

enum {
    NV_PLUGIN_HASH_MANIFEST_NONE = 0,
    NV_PLUGIN_HASH_MANIFEST_LOADED = 1,
    NV_PLUGIN_HASH_MANIFEST_CORRUPT = 2,
};

typedef struct nv_plugin_hash_entry {
    char name[NV_PLUGIN_HASH_NAME_MAX + 1];
    char digest[65]; /* 64 lower-case hexadecimal digits */
} nv_plugin_hash_entry;

typedef struct nv_plugin_hash_manifest {
    nv_plugin_hash_entry entries[NV_PLUGIN_HASH_MANIFEST_ENTRIES];
    uint32_t count;
    uint32_t state; /* NV_PLUGIN_HASH_MANIFEST_* */
} nv_plugin_hash_manifest;

/* State of directory's manifest (2 also for a null argument); fills the caller's record. */
NV_API int nv_plugin_hash_load_manifest(const char *directory, nv_plugin_hash_manifest *manifest);
/* 0 when path's base name is listed with the file's digest (or, permissive, not listed); -1
 * otherwise, silently when the manifest is not loaded. */
NV_API int nv_plugin_hash_verify(const char *path, const nv_plugin_hash_manifest *manifest, int strict);
/* The same through an open descriptor read from offset 0; path names it. */
NV_API int nv_plugin_hash_verify_fd(int fd, const char *path, const nv_plugin_hash_manifest *manifest, int strict);

/* ---- Loaded plug-in entry ---- */

#define NV_PLUGIN_FLOW_STATE_SLOTS 16u
#define NV_PLUGIN_REGISTRY_CAPACITY 127u
#define NV_PLUGIN_LOADED_HANDLES_MAX 127u

/* The loaded plugin.so as it was pinned: a file that is not regular has no identity. */
typedef struct nv_plugin_file_identity {
    uint64_t device;
    uint64_t inode;
    uint64_t size;
    uint64_t mtime_ns;
} nv_plugin_file_identity;

typedef struct nv_plugin_entry {
    void *handle; /* from the dynamic loader */
    const struct nv_plugin *descriptor;
    uint32_t flow_state_slot; /* 0-15, set by activation */
    uint32_t registry_slot;
    uint32_t registry_identity;
    uint32_t worker_init_mask; /* bit w: thread_init succeeded for worker w */
    /* State bytes, each 0 or 1; the plug-in is on when enabled, runtime_enabled, configured
     * and bundle_present are all set. */
    uint8_t enabled;
    uint8_t initialized;
    uint8_t config_enabled;
    uint8_t configured;
    uint8_t bundle_present;
    uint8_t runtime_enabled;
    uint8_t has_flow_state_slot;
    /* What discovery and activation must undo at clean-up. */
    uint8_t process_state_ready;
    uint8_t process_state_quiesced;
    uint8_t telemetry_registered;
    uint8_t catalog_registered;
    uint8_t prometheus_registered;
    char id[32];
    char bundle_dir[512];
    char so_path[256];
    nv_plugin_file_identity file;
    char last_error[128];
} nv_plugin_entry;

/* ---- Descriptor rules ---- */

/* 0 or -1 after an ERR line; label (the path, or null for "<plugin>") names it. */
NV_API int nv_plugin_validate_descriptor(const struct nv_plugin *descriptor, const char *label);
NV_API int nv_validate_packet_stage_filters(const struct nv_plugin *descriptor);

/* ---- Loading ---- */

/* Pinned load of one shared object into entry; 0, or -1 with entry cleared. */
NV_API int nv_plugin_load(nv_plugin_entry *entry, const char *so_path);
struct nv_running_config_entry;
/* Checks and loads the bundle a running-configuration entry names; 0, or -1 with entry cleared. */
NV_API int nv_plugin_load_bundle(nv_plugin_entry *entry, const struct nv_running_config_entry *config);
/* Loads every bundle under root into consecutive entries: the number loaded, or -1. */
NV_API int nv_plugin_discover(const char *root, nv_plugin_entry *entries, uint32_t capacity);
/* Reserves per-flow state, runs global_init in its scope, marks the entry enabled and
 * initialized and logs the "Loaded" line; 0 or -1. */
NV_API int nv_plugin_activate(nv_plugin_entry *entry, const char *config_json);
NV_API void nv_plugin_unload_handle(void *handle);
NV_API void nv_plugin_unload_all(void);

/* Lifecycle lines "[stamp] INFO <id>: <verb> <stage> v<version> from <path>". */
NV_API void nv_plugin_log_loaded(const char *id, const char *stage, const char *version, const char *so_path);
NV_API void nv_plugin_log_unloading(const char *id, const char *stage, const char *version, const char *so_path);

/* ---- Registry walks ---- */

typedef bool (*nv_plugin_filter_fn)(const nv_plugin_entry *entry, void *argument);
typedef int (*nv_plugin_visit_fn)(nv_plugin_entry *entry, void *argument);

/* Slots in use of the registry, and the entry of one (null beyond the count or when empty). */
NV_API uint32_t nv_plugin_registry_count(void);
NV_API nv_plugin_entry *nv_plugin_get_registry(uint32_t index);
NV_API nv_plugin_entry *nv_plugin_find(const char *id);
NV_API int nv_plugin_foreach(nv_plugin_filter_fn filter, void *filter_argument, nv_plugin_visit_fn visit,
                             void *visit_argument);
NV_API bool nv_plugin_is_user_visible(const nv_plugin_entry *entry);
/* 0, -22 (bad argument), -2 (no entry or no folder) or -28 (buffer too small). */
NV_API int nv_rt_plugin_bundle_dir_copy(const char *id, char *buffer, size_t size);

/* Stores config_enabled (0 or 1); -1 for a null entry, one without an id, or an unknown id. */
NV_API int nv_plugin_entry_set_config_enabled(nv_plugin_entry *entry, int value);
NV_API int nv_plugin_set_config_enabled(const char *id, int value);

/* ---- Flow-state slots (16, handed out in order) ---- */

NV_API int nv_plugin_reserve_flow_state_slot(uint32_t *slot);
NV_API void nv_plugin_release_flow_state_slot(uint32_t slot);
NV_API void nv_plugin_reset_flow_state_slots(void);

/* ---- Descriptor and entry accessors ---- */

NV_API const char *nv_plugin_descriptor_main_stage(const struct nv_plugin *descriptor);
NV_API const char *nv_plugin_entry_main_stage(const nv_plugin_entry *entry);
NV_API const char *nv_plugin_entry_version(const nv_plugin_entry *entry);
NV_API const char *const *nv_plugin_entry_requires(const nv_plugin_entry *entry);
NV_API const int32_t *nv_plugin_entry_subscribes(const nv_plugin_entry *entry);
NV_API bool nv_plugin_descriptor_needs_flow_state(const struct nv_plugin *descriptor);
NV_API bool nv_plugin_entry_needs_flow_state(const nv_plugin_entry *entry);

NV_EXTERN_C_END

#endif
