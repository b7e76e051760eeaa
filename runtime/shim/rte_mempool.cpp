#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "nv/nv_errno.h"
#include "nv/nv_rt.h"
#include "nv/rte_eal.h"
#include "shim/shim_mempool.h"

namespace {

constexpr size_t kStrideAlign = 128;

size_t round_up(size_t v, size_t to) { return (v + to - 1) / to * to; }

void release(struct rte_mempool *mp) {
    std::free(mp->elements);
    std::free(mp->stack);
    std::free(mp->private_data);
    delete mp;
}

} /* namespace */

struct rte_mempool *rte_mempool_create(const char *name, unsigned n, unsigned elt_size, unsigned cache_size,
                                       unsigned private_data_size, rte_mempool_ctor_t *pool_init, void *pool_init_arg,
                                       rte_mempool_obj_cb_t *obj_init, void *obj_init_arg) {
    if (n == 0 || elt_size == 0) {
        rte_errno = NV_EINVAL;
        return nullptr;
    }
    size_t stride = round_up(elt_size, kStrideAlign);
    if (n > SIZE_MAX / stride) {
        rte_errno = NV_ENOMEM;
        return nullptr;
    }
    auto *mp = new (std::nothrow) rte_mempool{};
    if (mp == nullptr) {
        rte_errno = NV_ENOMEM;
        return nullptr;
    }
    /* stride is a multiple of 128, so the block size is too, as aligned_alloc wants. */
    size_t block = stride * n;
    mp->elements = static_cast<uint8_t *>(std::aligned_alloc(kStrideAlign, block));
    mp->stack = static_cast<void **>(std::calloc(n, sizeof(void *)));
    if (private_data_size != 0) mp->private_data = std::calloc(1, private_data_size);
    if (mp->elements == nullptr || mp->stack == nullptr || (private_data_size != 0 && mp->private_data == nullptr)) {
        release(mp);
        rte_errno = NV_ENOMEM;
        return nullptr;
    }
    std::memset(mp->elements, 0, block);

    std::snprintf(mp->name, sizeof mp->name, "%s", name != nullptr ? name : "");
    mp->size = n;
    mp->elt_stride = stride;
    mp->cache_size = cache_size;
    mp->private_data_size = private_data_size;
    nv_rt_spinlock_init(&mp->lock);
    if (pool_init != nullptr) pool_init(mp, pool_init_arg);

    for (unsigned i = 0; i < n; ++i) {
        void *elt = mp->elements + static_cast<size_t>(i) * stride;
        if (obj_init != nullptr) obj_init(mp, obj_init_arg, elt, i);
        mp->stack[i] = elt;
    }
    mp->avail.store(n);
    return mp;
}

void rte_mempool_free(struct rte_mempool *mp) {
    if (mp == nullptr) return;
    release(mp);
}

int rte_mempool_get_bulk(struct rte_mempool *mp, void **obj_table, unsigned n) {
    if (mp == nullptr || (obj_table == nullptr && n != 0)) return -NV_ENOENT;
    nv_rt_spinlock_lock(&mp->lock);
    uint32_t depth = mp->avail.load(std::memory_order_relaxed);
    if (depth < n) {
        nv_rt_spinlock_unlock(&mp->lock);
        return -NV_ENOENT;
    }
    for (unsigned i = 0; i < n; ++i) obj_table[i] = mp->stack[--depth];
    mp->avail.store(depth, std::memory_order_relaxed);
    nv_rt_spinlock_unlock(&mp->lock);
    return 0;
}

void rte_mempool_put_bulk(struct rte_mempool *mp, void *const *obj_table, unsigned n) {
    if (mp == nullptr || obj_table == nullptr) return;
    nv_rt_spinlock_lock(&mp->lock);
    uint32_t depth = mp->avail.load(std::memory_order_relaxed);
    for (unsigned i = 0; i < n && depth < mp->size; ++i) mp->stack[depth++] = obj_table[i];
    mp->avail.store(depth, std::memory_order_relaxed);
    nv_rt_spinlock_unlock(&mp->lock);
}

unsigned rte_mempool_avail_count(const struct rte_mempool *mp) {
    return mp == nullptr ? 0 : mp->avail.load(std::memory_order_relaxed);
}

unsigned rte_mempool_in_use_count(const struct rte_mempool *mp) {
    return mp == nullptr ? 0 : mp->size - mp->avail.load(std::memory_order_relaxed);
}
