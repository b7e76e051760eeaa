/*
 * Restart carry-over: at shutdown the long-running classified flows of the configured kinds
 * are saved beside the engine; the next start of the same boot loads them and gives the first
 * mid-stream packet of each 5-tuple its application back without classification.
 */
#ifndef NV_CARRYOVER_H
#define NV_CARRYOVER_H

#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct nv_flow;
struct nv_flow_table;
struct nv_parsed_packet;

/* Results of a load. */
#define NV_CARRYOVER_LOAD_NOTHING 0
#define NV_CARRYOVER_LOAD_NO_FLOWS 1
#define NV_CARRYOVER_LOAD_LOADED 2
#define NV_CARRYOVER_LOAD_IGNORED 3
#define NV_CARRYOVER_LOAD_KEPT_OR_OLD_BOOT 4
#define NV_CARRYOVER_LOAD_TOO_OLD 5
#define NV_CARRYOVER_LOAD_NAMES_UNAVAILABLE 6

#define NV_CARRYOVER_PATH_BYTES 512
#define NV_CARRYOVER_BOOT_ID_BYTES 64

/* The flow_table.restart_carryover section. */
typedef struct nv_carryover_settings {
    uint8_t enabled;
    uint8_t protocols; /* NV_CARRYOVER_TCP, _QUIC, _WIREGUARD (nv_config.h) */
    uint32_t max_downtime_sec;
    uint32_t min_flow_age_sec;
    char path[NV_CARRYOVER_PATH_BYTES];
} nv_carryover_settings;

typedef struct nv_carryover_stats {
    uint32_t usable;
    uint64_t restored;
    uint64_t new_connections;
} nv_carryover_stats;

/* Loaded entries not yet consumed; the classification dispatch skips the restore at 0. */
NV_API extern uint32_t g_nv_carryover_remaining; /* atomic */

/* Loads with the running configuration, the wall clock and this boot's identity. */
NV_API int nv_carryover_load(void);
/* Settings or null, wall-clock ms, boot identity (may be empty) -> NV_CARRYOVER_LOAD_*. */
NV_API int nv_carryover_load_at(const nv_carryover_settings *settings, uint64_t now_ms, const char *boot_id);
/* 1 when saving is armed or the claimed file is kept for a later start; 0 otherwise (call
 * again later when a claim could not be removed). */
NV_API int nv_carryover_commit(void);
NV_API int nv_carryover_save_armed(void);
/* Flows saved, 0 when saving is not armed, -1 on failure. */
NV_API int nv_carryover_save(struct nv_flow_table *table);
/* Flows saved, 0 when disabled, -1 on failure. */
NV_API int nv_carryover_save_at(struct nv_flow_table *table, const nv_carryover_settings *settings, uint64_t now_ms,
                                const char *boot_id);
/* 1 when flow, created by packet, was classified from a loaded entry. */
NV_API int nv_carryover_restore_slow(struct nv_flow *flow, const struct nv_parsed_packet *packet, int fresh);
/* 1 when flow, created on table, was classified from an idle-resume record. */
NV_API int nv_carryover_resume_idle_slow(struct nv_flow_table *table, struct nv_flow *flow, int mid_stream);
/* Forgets the loaded entries. */
NV_API void nv_carryover_release(void);
NV_API void nv_carryover_get_stats(nv_carryover_stats *stats);

/* This machine's boot identity into out (64 bytes); empty when it cannot be read. */
NV_API void nv_carryover_boot_id(char out[NV_CARRYOVER_BOOT_ID_BYTES]);

NV_EXTERN_C_END

#endif
