/*
 * Fixed-capacity pools of equal-sized objects for plug-ins' per-flow state, so that the packet
 * path never calls the general allocator. Each slot starts on its own 64-byte line and is padded
 * to a multiple of 64 bytes. Acquiring and releasing are lock-free and may run on any thread; a
 * pool must not be destroyed while another thread may still acquire from it. A pool created
 * while the thread runs on behalf of a plug-in belongs to that plug-in and counts in its usage.
 */
#ifndef NV_STATE_POOL_H
#define NV_STATE_POOL_H

#include <stdbool.h>
#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

typedef struct nv_rt_state_pool nv_rt_state_pool;

/* One plug-in's pools summed; bytes count whole slots (capacity or in use × stride). */
typedef struct nv_rt_state_pool_usage {
    char plugin_id[32];
    char main_stage[32];
    uint64_t slots;
    uint64_t slots_in_use;
    uint64_t bytes;
    uint64_t bytes_in_use;
    uint64_t exhausted;
} nv_rt_state_pool_usage;

/* Null for a capacity or size of 0, a size above 2^64 - 64, a block size that overflows, or
 * when memory is short. */
NV_API nv_rt_state_pool *nv_rt_state_pool_create(uint32_t capacity, uint64_t object_size);
/* True when destroyed (also for null); false, changing nothing, while any slot is in use. */
NV_API bool nv_rt_state_pool_destroy(nv_rt_state_pool *pool);
/* A zeroed object, or null when every slot is taken (counted as exhausted). hint spreads
 * concurrent callers over the pool (a flow id, a worker id). */
NV_API void *nv_rt_state_pool_acquire(nv_rt_state_pool *pool, uint32_t hint);
/* True when object was a slot of pool in use and is now free; false for anything else,
 * including a second release and a pointer inside a slot. */
NV_API bool nv_rt_state_pool_release(nv_rt_state_pool *pool, void *object);
NV_API uint32_t nv_rt_state_pool_capacity(const nv_rt_state_pool *pool);
NV_API int32_t nv_rt_state_pool_in_use(const nv_rt_state_pool *pool);
NV_API uint64_t nv_rt_state_pool_exhausted(const nv_rt_state_pool *pool);
/* One row per plug-in owning pools, at most capacity rows; the number filled. */
NV_API uint32_t nv_rt_state_pool_usage_by_plugin(nv_rt_state_pool_usage *rows, uint32_t capacity);

NV_EXTERN_C_END

#endif
