/*
 * The resources provider point: one plug-in supplies per-process resource samples and the
 * history store drains them into its own rows. The runtime hands the store's buffer to the
 * provider unchanged; the row layout belongs to the store.
 */
#ifndef NV_RESOURCES_H
#define NV_RESOURCES_H

#include <stddef.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

/* Writes at most capacity rows into records and returns how many it wrote. */
typedef size_t (*nv_resources_drain_fn)(void *context, void *records, size_t capacity);

/* 0; -EINVAL for a null drain; -EBUSY while another provider is registered. */
NV_API int nv_resources_provider_register(nv_resources_drain_fn drain, void *context);
/* Removes the provider when both drain and context are the registered ones. */
NV_API void nv_resources_provider_unregister(nv_resources_drain_fn drain, void *context);
/* Runs the provider under the resources lock: the rows it wrote (at most capacity); 0 for no
 * buffer, no capacity or no provider. */
NV_API size_t nv_resources_drain_internal(void *records, size_t capacity);

NV_EXTERN_C_END

#endif
