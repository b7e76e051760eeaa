/*
 * Reader slots and walks of the application registry: 64 slots handed out to threads, and a
 * registry that holds no application in this runtime, so every walk completes without an
 * entry and names stay at their defaults.
 */
#include <atomic>
#include <cstring>

#include "nv/nv_app_registry.h"
#include "nv/nv_errno.h"

namespace {
constexpr int32_t kSlots = 64;
std::atomic<uint64_t> g_allocated{0};
}  // namespace

int32_t nv_app_registry_thread_alloc_slot(void) {
    uint64_t now = g_allocated.load(std::memory_order_relaxed);
    for (;;) {
        if (now == ~uint64_t{0}) return -1;
        int32_t slot = __builtin_ctzll(~now);
        if (g_allocated.compare_exchange_weak(now, now | (uint64_t{1} << slot), std::memory_order_acq_rel)) return slot;
    }
}

void nv_app_registry_thread_free_slot(int32_t slot) {
    if (slot < 0 || slot >= kSlots) return;
    g_allocated.fetch_and(~(uint64_t{1} << slot), std::memory_order_acq_rel);
}

int nv_app_registry_iter_copy(nv_app_registry_iter_fn fn, void *) { return fn == nullptr ? -NV_EINVAL : 0; }

int nv_app_registry_iter_category_copy(uint16_t, char out[NV_APP_TEXT_BYTES]) {
    if (out == nullptr) return -NV_EINVAL;
    out[0] = '\0';
    return -1;
}

int nv_app_registry_iter_vendor_copy(uint16_t, char out[NV_APP_TEXT_BYTES]) {
    if (out == nullptr) return -NV_EINVAL;
    out[0] = '\0';
    return -1;
}
