/*
 * The plug-in runtime: how packet workers and control threads reach plug-in code.
 *
 * Readers (workers in a burst, the lifecycle, control, metrics and reclaim readers) use
 * the current dispatch image without a lock; writers publish a new image and wait for a
 * grace period before reusing the old one. Every entry into plug-in code records who runs
 * on the calling thread (current plug-in, configuration scope, global-init scope), so calls
 * back into the runtime are attributed and checked. Breaking one of these protocols is a
 * programming error: the runtime logs one ERR line and aborts.
 */
#ifndef NV_PLUGIN_RUNTIME_H
#define NV_PLUGIN_RUNTIME_H

#include <stddef.h>
#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

/* A loaded plug-in entry of the runtime's registry (nv_plugin_loader.h). */
struct nv_plugin_entry;

/* Reader positions: 0-15 packet workers (the position is the worker id), then the
 * non-worker readers, each with its own role. */
#define NV_RUNTIME_READER_POSITIONS 20u
#define NV_RUNTIME_WORKER_READERS 16u
#define NV_RUNTIME_READER_LIFECYCLE 16u
#define NV_RUNTIME_READER_CONTROL 17u
#define NV_RUNTIME_READER_METRICS 18u
#define NV_RUNTIME_READER_RECLAIM 19u

/* Most command records a control command copy hands out. */
#define NV_RUNTIME_COMMAND_VIEW_MAX 64u

/* ---- Read sections ---- */

/* Opens a read section on a position registered to the calling thread and acquires the
 * current image; returns the thread's reader-slot variable. */
NV_API int32_t *nv_plugin_runtime_reader_enter(uint32_t position);
NV_API void nv_plugin_runtime_reader_exit(uint32_t position);

/* One burst per packet: 0, or -1 (drop the packet) for a worker above 15, a worker that ran
 * no thread initialisation, before the first image or while control admission is closed. */
NV_API int nv_plugin_runtime_worker_burst_begin(uint32_t worker);
NV_API void nv_plugin_runtime_worker_burst_end(uint32_t worker);

/* Flow-end/flow-free callbacks and events outside a burst; returns 0. */
NV_API int nv_plugin_runtime_lifecycle_begin(void);
NV_API void nv_plugin_runtime_lifecycle_end(void);

/* Periodic hooks, listener queries, control commands; returns 0. */
NV_API int nv_plugin_runtime_control_begin(void);
NV_API void nv_plugin_runtime_control_end(void);

/* Statistics and Prometheus emission: 0, or -1 when the metrics position is not registered. */
NV_API int nv_plugin_runtime_metrics_begin(void);
NV_API void nv_plugin_runtime_metrics_end(void);

/* One user-visible plug-in's lifecycle state as the metrics show it. */
typedef struct nv_plugin_lifecycle_metric {
    const char *main_stage;
    const char *plugin_id;
    uint8_t enabled;
    uint8_t config_enabled;
    uint8_t runtime_enabled;
    uint8_t initialized;
    uint32_t reserved;
} nv_plugin_lifecycle_metric;

struct nv_prom_writer;
struct nv_telemetry;

/* Engine statistics and plug-in statistics from zero, then every registry entry's block. */
NV_API void nv_plugin_runtime_stats_init(void);
/* Runs the plug-ins' telemetry_init hooks in id order, then publishes the first image and
 * opens control admission: 0, or -1 with every registration of this call undone. */
NV_API int nv_plugin_runtime_telemetry_init(struct nv_telemetry *registry);
/* One record per roster entry; only inside the metrics section, with room for the roster. */
NV_API uint32_t nv_plugin_runtime_copy_lifecycle_metrics(nv_plugin_lifecycle_metric *records, uint32_t capacity);
/* The plug-in's get_stats result, or -1 (no such plug-in, no hook, bad arguments, or no
 * metrics position). */
NV_API int nv_plugin_runtime_get_stats_snapshot(const char *id, void *buffer, size_t size);
/* Every engine-scope plug-in writes its samples; only inside the metrics section. */
NV_API void nv_plugin_runtime_emit_prometheus(struct nv_prom_writer *writer);
NV_API uint64_t nv_plugin_runtime_contested_frees(void);

/* 1 when the calling thread has a read section open with an image. */
NV_API int nv_plugin_runtime_reader_is_active(void);

/* The open section's position, else the thread's worker id when 0-15, else 16: plug-ins
 * index their per-reader data with it. */
NV_API uint32_t nv_plugin_runtime_callback_reader_slot(void);

/* 1 once the first image is published and control admission is open. */
NV_API int nv_plugin_runtime_callback_sources_admitted(void);

/* Releases a worker position that thread initialisation registered. */
NV_API void nv_plugin_runtime_worker_reader_unregister(uint32_t worker);

/* ---- Control commands ---- */

/* Copies the current image's command records into view (the telemetry command view) and
 * hands back the record named name and its owning plug-in (null for engine commands),
 * taking one in-flight control call. -1 with an empty view on null arguments, an empty
 * name, closed admission, another call still in flight, or no record of that name. */
NV_API int nv_plugin_runtime_control_command_copy(void *view, const char *name, void *out_record,
                                                  struct nv_plugin_entry **out_owner);
/* Ends the in-flight control call after its handler ran. */
NV_API void nv_plugin_runtime_control_command_done(void);

/* ---- Configuration scopes ---- */

/* Recursive per-thread section that keeps configuration transactions out while plug-in
 * command handlers run. */
NV_API void nv_plugin_runtime_config_reader_lock(void);
NV_API void nv_plugin_runtime_config_reader_unlock(void);

/* Recursive per-thread transaction; the outermost begin closes and drains the deferred
 * reclaim queue, the outermost end reopens it. */
NV_API void nv_plugin_runtime_config_transaction_begin(void);
NV_API void nv_plugin_runtime_config_transaction_end(void);

/* ---- Context queries ---- */

/* 1 when the calling thread holds no runtime context at all. */
NV_API int nv_plugin_runtime_engine_control_call_allowed(void);
/* 1 when additionally no plug-in is registered, no flow table bound and no position
 * registered or online. */
NV_API int nv_plugin_runtime_engine_control_acquire_allowed(void);
/* 1 on the capture thread between two bursts: no context, position 0 registered to the
 * calling thread and offline. */
NV_API int nv_plugin_runtime_pcap_reader_is_offline_on_current_thread(void);

/* ---- Current plug-in ---- */

NV_API struct nv_plugin_entry *nv_runtime_current_plugin(void);
/* Brackets every hook call: returns the previous entry for the restore. */
NV_API struct nv_plugin_entry *nv_runtime_set_current_plugin_for_call(struct nv_plugin_entry *entry);
NV_API void nv_runtime_restore_current_plugin(struct nv_plugin_entry *previous);

/* ---- Configuration updates ---- */

/* Inside its config_update a plug-in hands over the state the new configuration replaces
 * (null and null when nothing): state is freed with reclaim once no worker can read it. */
NV_API void nv_plugin_config_retire_state(void *state, void (*reclaim)(void *));

/* ---- Global-init scope ---- */

NV_API void nv_plugin_runtime_global_init_scope_begin(struct nv_plugin_entry *entry);
NV_API void nv_plugin_runtime_global_init_scope_end(struct nv_plugin_entry *entry);
/* 1 inside the global-init scope of the current plug-in when it is the signatures plug-in. */
NV_API int nv_runtime_in_signatures_global_init_internal(void);

/* ---- Application-registry control reader ---- */

/* 0 when the control slot is bound to the calling thread and it is not yet online (it is
 * then put online); else -1. */
NV_API int nv_plugin_runtime_app_registry_control_begin(void);
NV_API void nv_plugin_runtime_app_registry_control_end(void);

/* ---- Worker grace ---- */

/* Waits until every packet worker has left the burst it was in; only for the holder of the
 * live application-producer capability. */
NV_API void nv_runtime_worker_packet_grace_internal(const void *capability);

NV_EXTERN_C_END

#endif
