#include "nv/nv_rt.h"
#include "nv/rte_eal.h"

__thread int32_t g_nv_thread_worker_id = -1;

namespace {
bool is_slot(int32_t id) { return id >= 0 && id < NV_RT_MAX_SLOTS; }
} /* namespace */

void nv_set_thread_worker_id(int32_t id) { g_nv_thread_worker_id = id; }

void nv_clear_thread_worker_id(void) { g_nv_thread_worker_id = -1; }

int32_t nv_current_worker_id(void) {
    if (g_nv_thread_worker_id != -1) return g_nv_thread_worker_id;
    if (is_slot(nv_shim_thread_lcore_id)) return nv_shim_thread_lcore_id;
    return -1;
}

int32_t nv_current_lcore_id(void) {
    int32_t id = nv_current_worker_id();
    return id == -1 ? 0 : id;
}

int32_t nv_rt_current_lcore_id(void) { return nv_current_lcore_id(); }

uint32_t nv_current_stats_slot(void) {
    /* The shim id compares unsigned: "no lcore" is all ones, never a slot. */
    uint32_t lcore = static_cast<uint32_t>(nv_shim_thread_lcore_id);
    if (lcore < NV_RT_MAX_SLOTS) return lcore;
    int32_t worker = nv_current_worker_id();
    return is_slot(worker) ? static_cast<uint32_t>(worker) : 0;
}

uint32_t nv_stats_slot(uint32_t primary, uint32_t fallback) {
    if (primary < NV_RT_MAX_SLOTS) return primary;
    if (fallback < NV_RT_MAX_SLOTS) return fallback;
    return 0;
}

uint32_t nv_visible_lcore_ids(uint32_t *out, uint32_t capacity) {
    if (out == nullptr) capacity = 0;
    uint32_t stored = 0;
    for (unsigned id = rte_get_next_lcore(~0u, 0, 0); id < RTE_MAX_LCORE; id = rte_get_next_lcore(id, 0, 0)) {
        if (stored < capacity) out[stored++] = id;
    }
    if (capacity >= 1 && stored == 0) {
        out[0] = 0;
        stored = 1;
    }
    return stored;
}
