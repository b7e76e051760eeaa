/*
 * The engine control capability: the one right per process to reload the configuration, held
 * by the thread that runs the engine's control work, and the reload it guards.
 */
#ifndef NV_ENGINE_CONTROL_H
#define NV_ENGINE_CONTROL_H

#include <stddef.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

typedef struct nv_engine_control_capability nv_engine_control_capability;

/* Where a reload is asked from. */
#define NV_RELOAD_SOURCE_ENGINE 1 /* the engine's control thread */
#define NV_RELOAD_SOURCE_CAPTURE 2 /* the capture reader, between two bursts */

#define NV_RELOAD_MESSAGE_BYTES 128

/* Binds the capability to the calling thread; a second acquire, or one the plug-in runtime
 * forbids here, ends the process. */
NV_API nv_engine_control_capability *nv_engine_control_capability_acquire_internal(void);
/* On the acquiring thread only. */
NV_API void nv_engine_control_capability_release_internal(nv_engine_control_capability *capability);

/* 1 when the calling thread holds the capability and a reload from source may run now. */
NV_API int nv_runtime_reload_allowed_internal(const nv_engine_control_capability *capability, int source);
/* Reads the configuration file again and applies it: 0 with an empty message, or -1 with a
 * message; the previous configuration stays on failure. */
NV_API int nv_runtime_reload_from_disk_internal(nv_engine_control_capability *capability, int source,
                                                void *telemetry, char message[NV_RELOAD_MESSAGE_BYTES]);

NV_EXTERN_C_END

#endif
