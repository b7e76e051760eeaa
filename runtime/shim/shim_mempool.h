#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "nv/rte_mempool.h"

struct rte_mempool {
    char name[RTE_MEMPOOL_NAMESIZE];
    uint32_t size;
    size_t elt_stride;
    uint32_t cache_size; /* kept for callers, no per-lcore cache exists */
    uint32_t private_data_size;
    uint8_t *elements;
    void **stack;
    std::atomic<uint32_t> avail; /* stack depth; changed only under lock */
    void *private_data;
    volatile uint32_t lock;
};

/* The pool's private area (null when it has none). */
inline void *nv_shim_mempool_priv(struct rte_mempool *mp) { return mp->private_data; }
