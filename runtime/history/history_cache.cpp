#include "history/history_cache.h"

#include <new>

size_t haggregation::memory() const {
    size_t bytes = sizeof(*this);
    for (const auto &g : groups) bytes += 96 + g.first.capacity();
    for (const auto &p : points) bytes += 112 + p.first.group.capacity();
    return bytes;
}

size_t hcache_slot::memory() const {
    size_t bytes = agg.memory() + source.capacity();
    for (const auto &f : files) bytes += 64 + f.capacity();
    for (const auto &c : conditions) bytes += 40 + c.second.capacity();
    return bytes;
}

extern "C" {

NV_API nv_history_cache *nv_history_cache_create(void) { return new (std::nothrow) nv_history_cache(); }

NV_API void nv_history_cache_free(nv_history_cache *cache) { delete cache; }

} /* extern "C" */
