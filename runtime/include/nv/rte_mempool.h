/*
 * Heap-backed fixed-size element pools of the packet-framework shim. Every
 * stack operation takes the pool's spin lock, so pools may be shared by threads.
 */
#ifndef NV_RTE_MEMPOOL_H
#define NV_RTE_MEMPOOL_H

#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

#define RTE_MEMPOOL_NAMESIZE 32

struct rte_mempool;

typedef void(rte_mempool_ctor_t)(struct rte_mempool *mp, void *arg);
typedef void(rte_mempool_obj_cb_t)(struct rte_mempool *mp, void *arg, void *obj, unsigned obj_idx);

/*
 * n elements of elt_size bytes (stride rounded up to 128). Null with rte_errno
 * 22 for n or elt_size 0, 12 when memory runs out. pool_init runs once, then
 * obj_init for each element in index order; the last element ends on top.
 */
NV_API struct rte_mempool *rte_mempool_create(const char *name, unsigned n, unsigned elt_size, unsigned cache_size,
                                              unsigned private_data_size, rte_mempool_ctor_t *pool_init,
                                              void *pool_init_arg, rte_mempool_obj_cb_t *obj_init, void *obj_init_arg);
NV_API void rte_mempool_free(struct rte_mempool *mp);
/* 0 with n elements (out[0] was the top), or -2 and nothing taken when fewer than n are available. */
NV_API int rte_mempool_get_bulk(struct rte_mempool *mp, void **obj_table, unsigned n);
/* Pushes in the given order; elements beyond the pool's room are dropped. */
NV_API void rte_mempool_put_bulk(struct rte_mempool *mp, void *const *obj_table, unsigned n);
NV_API unsigned rte_mempool_avail_count(const struct rte_mempool *mp);
NV_API unsigned rte_mempool_in_use_count(const struct rte_mempool *mp);

NV_EXTERN_C_END

#endif
