/* Readers of the application registry: per-thread reader slots and copying walks. */
#ifndef NV_APP_REGISTRY_H
#define NV_APP_REGISTRY_H

#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

#define NV_APP_NAME_BYTES 48
#define NV_APP_TEXT_BYTES 256

/* Called with each application id and its name (48 bytes); returns non-zero to go on. */
typedef int (*nv_app_registry_iter_fn)(uint16_t app_id, const char *name, void *context);

/* A free reader slot now owned by the calling thread, or -1. */
NV_API int32_t nv_app_registry_thread_alloc_slot(void);
NV_API void nv_app_registry_thread_free_slot(int32_t slot);
/* The owner of a reader slot marks it offline while blocked and online again after. */
NV_API void nv_app_registry_thread_online(int32_t slot);
NV_API void nv_app_registry_thread_offline(int32_t slot);
/* 1 when capability is a live producer capability of the registry, else 0. */
NV_API int nv_app_registry_producer_capability_is_live_private(const void *capability);
/* 0 after the walk; -22 without fn; -1 when the caller cannot read the registry. */
NV_API int nv_app_registry_iter_copy(nv_app_registry_iter_fn fn, void *context);
/* Inside a walk: the application's categories joined with "/" or its vendor, into 256 bytes;
 * 0, 1 when cut short, -22 without output, -1 outside a walk. */
NV_API int nv_app_registry_iter_category_copy(uint16_t app_id, char out[NV_APP_TEXT_BYTES]);
NV_API int nv_app_registry_iter_vendor_copy(uint16_t app_id, char out[NV_APP_TEXT_BYTES]);

NV_EXTERN_C_END

#endif
