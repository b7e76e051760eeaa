/* The one resources provider and the store's drain through it. */
#include <mutex>

#include "nv/nv_errno.h"
#include "nv/nv_resources.h"

namespace {

std::mutex g_resources_lock;
nv_resources_drain_fn g_drain = nullptr;
void *g_context = nullptr;

} /* namespace */

int nv_resources_provider_register(nv_resources_drain_fn drain, void *context) {
    if (drain == nullptr) return -NV_EINVAL;
    std::lock_guard<std::mutex> lock(g_resources_lock);
    if (g_drain != nullptr) return -NV_EBUSY;
    g_drain = drain;
    g_context = context;
    return 0;
}

void nv_resources_provider_unregister(nv_resources_drain_fn drain, void *context) {
    std::lock_guard<std::mutex> lock(g_resources_lock);
    if (drain == nullptr || drain != g_drain || context != g_context) return;
    g_drain = nullptr;
    g_context = nullptr;
}

size_t nv_resources_drain_internal(void *records, size_t capacity) {
    if (records == nullptr || capacity == 0) return 0;
    std::lock_guard<std::mutex> lock(g_resources_lock);
    if (g_drain == nullptr) return 0;
    const size_t written = g_drain(g_context, records, capacity);
    return written < capacity ? written : capacity;
}
