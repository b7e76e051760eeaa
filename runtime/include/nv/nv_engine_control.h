/*
 * The engine control capability: the one right per process to reload the configuration, held
 * by the thread that runs the engine's control work, and the reload it guards.
 */
#ifndef NV_ENGINE_CONTROL_H
#define NV_ENGINE_CONTROL_H

#include <stddef.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct nv_telemetry;

/* Result words of a refused or failed reload. */
#define NV_RELOAD_INVALID_PLUGIN_CONFIG "invalid_plugin_config"
#define NV_RELOAD_RESTART_REQUIRED "engine_config_restart_required"

/* Error kinds of the plug-in configuration reloads. */
#define NV_RELOAD_ERROR_NONE 0
#define NV_RELOAD_ERROR_BUILD 1       /* the new plug-in configuration cannot be built */
#define NV_RELOAD_ERROR_TRANSACTION 2 /* the configuration transaction failed */

/*
 * Reloads, each inside one configuration transaction on the engine's control thread: 0, or -1
 * with a result word (or the transaction's own reason) in text. A failed reload leaves the
 * engine configuration, the plug-ins' running configuration and the running version as they
 * were. telemetry is the engine's registry (may be null).
 */
/* Reads the running configuration's file again; applies it when only live keys changed. */
NV_API int nv_runtime_reload_from_disk(struct nv_telemetry *telemetry, char *text, size_t capacity);
/* Reads the plug-in configuration files again; the engine document stays. kind may be null. */
NV_API int nv_runtime_reload_running_config_with_error_kind(struct nv_telemetry *telemetry, int *kind, char *text,
                                                            size_t capacity);
NV_API int nv_runtime_refresh_running_config_with_error_kind(int *kind, char *text, size_t capacity);
NV_API int nv_runtime_reload_running_config(struct nv_telemetry *telemetry, char *text, size_t capacity);
/* Only the named plug-in's configuration. */
NV_API int nv_runtime_reload_named_plugin_config_with_error_kind(const char *id, struct nv_telemetry *telemetry,
                                                                 int *kind, char *text, size_t capacity);

typedef struct nv_engine_control_capability nv_engine_control_capability;

/* Where a reload is asked from. */
#define NV_RELOAD_SOURCE_ENGINE 1 /* the engine's control thread */
#define NV_RELOAD_SOURCE_CAPTURE 2 /* the capture reader, between two bursts */

#define NV_RELOAD_MESSAGE_BYTES 128

/* Binds the capability to the calling thread, once per process; a second acquire, one before
 * the running configuration is built or one the plug-in runtime forbids here ends the process. */
NV_API nv_engine_control_capability *nv_engine_control_capability_acquire_internal(void);
/* On the acquiring thread only, after admission was closed. */
NV_API void nv_engine_control_capability_release_internal(nv_engine_control_capability *capability);
/* Stops admitting reloads and waits for the one in flight (the plug-in runtime's shutdown). */
NV_API void nv_plugin_runtime_engine_control_admission_close(void);

/* 1 when the calling thread holds the capability and a reload from source may run now. */
NV_API int nv_runtime_reload_allowed_internal(const nv_engine_control_capability *capability, int source);
/* The only admitted reload from disk: 0 with an empty message, or -1 with the result word.
 * Calling it without holding the capability, or where reloads are not admitted, ends the
 * process. */
NV_API int nv_runtime_reload_from_disk_internal(nv_engine_control_capability *capability, int source,
                                                void *telemetry, char message[NV_RELOAD_MESSAGE_BYTES]);

NV_EXTERN_C_END

#endif
