/*
 * The plug-in host's life cycle: discovery loads the running configuration's plug-ins into the
 * registry, activation binds them to the flow table and switches them on in dependency order,
 * workers initialise their thread state, and clean-up undoes every step newest first.
 *
 * Start-up order: nv_plugin_runtime_discover_from_json, capture set-up (binds the flow table),
 * nv_plugin_runtime_activate_with_flow_table, nv_plugin_runtime_thread_init per worker, then the
 * first dispatch image. All but thread initialisation run on the one control thread.
 */
#ifndef NV_PLUGIN_HOST_H
#define NV_PLUGIN_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct nv_flow_table;
struct nv_plugin_entry;
struct nv_running_config_entry;

/* 0 or -1 after an ERR line. Discovery reads the running configuration. */
NV_API int nv_plugin_runtime_discover_from_json(void);
NV_API int nv_plugin_runtime_activate_with_flow_table(struct nv_flow_table *table);
/* Discovery then activation; the first argument is ignored. */
NV_API int nv_plugin_runtime_init_from_json(const void *ignored, struct nv_flow_table *table);

/* Tries worker positions 15 down to 0 for a helper thread; 0 and the position, or -1. */
NV_API int nv_plugin_runtime_aux_thread_init(uint32_t *worker_out);

/* 1 when a plug-in of that id is switched on. */
NV_API int nv_runtime_plugin_loaded(const char *id);
/* Stores text as the plug-in's last error (nothing for an unknown id or empty arguments). */
NV_API void nv_plugin_runtime_record_last_error(const char *id, const char *text);
/* 1 when entry still is the library the running-configuration entry names (same path, a
 * regular file with the identity recorded at load). */
NV_API int nv_plugin_runtime_entry_matches_config_identity(const struct nv_plugin_entry *entry,
                                                          const struct nv_running_config_entry *config);
/* 0 and the id (32 bytes with terminator) for "plugin:<id>" with an id of 1-31 bytes, else -1. */
NV_API int nv_plugin_runtime_parse_dependency(const char *text, char *id_out);

/* Brings every plug-in in line with the running configuration after activation; 0, or -1
 * with the reason in error. */
NV_API int nv_plugin_reconcile_running_config(char *error, size_t size);
/* Flags of the registry from the running configuration; 0, or -1 with a reason token. */
NV_API int nv_plugin_runtime_sync_running_config(const void *ignored, char *error, size_t size);
/* Switches used by reconciliation; they publish no image themselves. 0 or -1. */
NV_API int nv_plugin_runtime_entry_set_enabled_raw(struct nv_plugin_entry *entry, int value);
NV_API int nv_plugin_runtime_entry_set_enabled(struct nv_plugin_entry *entry, int value);
/* Hands a switched-on plug-in its current configuration through config_update; 0 or -1 with
 * last_error set. The second argument is ignored. */
NV_API int nv_plugin_runtime_entry_reload_config(struct nv_plugin_entry *entry, const void *ignored);

/* ---- Configuration transactions ---- */

struct nv_running_config;

/* The one plug-in change a reload carries out. */
typedef struct nv_plugin_config_plan {
    uint8_t present;
    uint8_t enable_changed;
    uint8_t enable;
    uint8_t config_update; /* hand the new configuration to config_update */
    uint8_t activate; /* initialise a plug-in that never was */
    uint8_t config_changed;
    uint8_t reserved[2];
    struct nv_plugin_entry *entry;
} nv_plugin_config_plan;

/* Whether preview (id null: a whole reload; else a reload of that plug-in) can be applied
 * live: 0 with the plan (empty when nothing changes), or -1 with the reason token. */
NV_API int nv_plugin_prepare_config_transaction(const struct nv_running_config *preview, const char *id,
                                                int subnets_changed, nv_plugin_config_plan *plan, char *error,
                                                size_t size);
NV_API int nv_plugin_apply_config_transaction(const nv_plugin_config_plan *plan,
                                              const struct nv_running_config *preview, char *error, size_t size);
/* After preview became the running configuration config. */
NV_API void nv_plugin_commit_config_transaction(const nv_plugin_config_plan *plan,
                                                const struct nv_running_config *config);
/* 0 when the dependency plan of config builds, else -1 with the reason. */
NV_API int nv_plugin_validate_running_config(const struct nv_running_config *config, char *error, size_t size);

/* The runtime's two phases for one plug-in: 0, or -1 with a reason token. */
NV_API int nv_plugin_runtime_apply_prepared_config(struct nv_plugin_entry *entry, const char *config_json,
                                                   int live_update, int activate, char *error, size_t size);
NV_API void nv_plugin_runtime_commit_prepared_config(struct nv_plugin_entry *entry, int value, int reserved,
                                                     int require_initialized);

/* ---- Run-time switches ---- */

#define NV_PLUGIN_RELATIONS_MAX 127u

/* A plug-in named in a relationship, with its main stage. */
typedef struct nv_plugin_relation {
    char stage[16];
    char id[32];
} nv_plugin_relation;

typedef struct nv_plugin_relationships {
    uint32_t requires_count;
    nv_plugin_relation requires_[NV_PLUGIN_RELATIONS_MAX];
    uint32_t dependents_count;
    nv_plugin_relation dependents[NV_PLUGIN_RELATIONS_MAX];
} nv_plugin_relationships;

/* What plug-in id requires (malformed texts fail) and which running plug-ins require it: 0,
 * or -1 with the reason in error. */
NV_API int nv_plugin_collect_relationships(const struct nv_running_config *config, const char *id,
                                           nv_plugin_relationships *relationships, char *error, size_t size);

/* Kinds of a refused switch. */
#define NV_PLUGIN_SWITCH_OK 0
#define NV_PLUGIN_SWITCH_UNAVAILABLE 1
#define NV_PLUGIN_SWITCH_DEPENDENCY 2
#define NV_PLUGIN_SWITCH_DEPENDANTS 3
#define NV_PLUGIN_SWITCH_INTERNAL 4

/* Switches one plug-in on or off on the control thread: 0, or -1 with error_kind, the reason
 * text, and the unavailable dependency or the active dependants in relationships. */
NV_API int nv_plugin_runtime_set_enabled(const char *id, int enable, nv_plugin_relationships *relationships,
                                         int *error_kind, char *error, size_t size);
/* The run-time switch with a new dispatch image: 0, or -1 with a reason token in error. */
NV_API int nv_plugin_runtime_transition_enabled(struct nv_plugin_entry *entry, int value, char *error, size_t size);

NV_EXTERN_C_END

#endif
