/*
 * Field demand: the application registry's producer declares which (field, type) pairs its
 * view reads, and producers skip work on fields nobody reads. Two sets of 256 keys alternate;
 * the generation is odd while a set is cleared or the live set changes, so a lock-free lookup
 * that sees it move answers "required". Whenever demand is unknown or overflowed, every field
 * is required: demand may only ever save work, never lose a field.
 */
#include <atomic>
#include <cstring>
#include <mutex>

#include "nv/nv_app_registry.h"
#include "nv/nv_errno.h"
#include "nv/nv_field_catalog.h"
#include "nv/nv_plugin_runtime.h"
#include "runtime_readers.h"

namespace {

#define NV_DEMAND_KEYS 256

struct demand_state {
    std::atomic<uint64_t> sets[2][NV_DEMAND_KEYS];
    std::atomic<uint32_t> live;
    uint32_t staging;
    bool transaction_active;
    const void *owner;
    bool staging_overflow;
    bool staged_pending;
    uint32_t staged_set;
    bool staged_overflow;
    std::atomic<bool> active;
    std::atomic<uint64_t> generation;
};

std::mutex g_demand_lock;
demand_state g_demand;

uint64_t demand_key(const char *name, uint32_t type) {
    uint64_t h = 0x14650fb0739d0383ull;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != '\0'; p++) {
        h ^= *p;
        h *= 0x100000001b3ull;
    }
    h ^= 2ull * type + 1ull;
    return h == 0 ? 1 : h;
}

void violation(const char *reason) { runtime_contract_violation(nv_runtime_current_plugin(), reason); }

void require_producer(const void *capability, bool publication_context) {
    if (nv_app_registry_producer_capability_is_live_private(capability) != 1)
        violation("field demand from a capability that is not the live producer");
    if (publication_context && nv_app_registry_producer_in_publication_context_private(capability) != 1)
        violation("field demand outside a publication context");
}

void require_own_transaction(const void *capability) {
    if (!g_demand.transaction_active || g_demand.owner != capability)
        violation("field demand call without the caller's transaction");
}

/* Demand lock held: the live set becomes set when it did not overflow and the producer has a
 * view; otherwise demand goes inactive. */
void switch_live(const void *capability, uint32_t set, bool overflow) {
    g_demand.generation.fetch_add(1, std::memory_order_acq_rel);
    if (!overflow && nv_app_registry_producer_has_view_private(capability) == 1) {
        g_demand.live.store(set, std::memory_order_release);
        g_demand.active.store(true, std::memory_order_release);
    } else {
        g_demand.active.store(false, std::memory_order_release);
    }
    g_demand.generation.fetch_add(1, std::memory_order_acq_rel);
}

} /* namespace */

void nv_runtime_field_demand_begin_internal(const void *capability) {
    require_producer(capability, true);
    std::lock_guard<std::mutex> hold(g_demand_lock);
    if (g_demand.transaction_active) violation("second field demand begin");
    g_demand.staged_pending = false;
    g_demand.staging = 1u - g_demand.live.load(std::memory_order_relaxed);
    g_demand.staging_overflow = false;
    g_demand.owner = capability;
    g_demand.transaction_active = true;
    g_demand.generation.fetch_add(1, std::memory_order_acq_rel);
    for (auto &slot : g_demand.sets[g_demand.staging]) slot.store(0, std::memory_order_relaxed);
    g_demand.generation.fetch_add(1, std::memory_order_acq_rel);
}

int nv_runtime_field_demand_add_internal(const void *capability, const char *canonical_name, uint32_t type) {
    require_producer(capability, true);
    std::lock_guard<std::mutex> hold(g_demand_lock);
    require_own_transaction(capability);
    if (canonical_name == nullptr || canonical_name[0] == '\0' || type == 0)
        violation("field demand add without a name or type");
    if (g_demand.staging_overflow) return -NV_ENOSPC;
    const uint64_t key = demand_key(canonical_name, type);
    auto &set = g_demand.sets[g_demand.staging];
    for (uint32_t probe = 0; probe < NV_DEMAND_KEYS; probe++) {
        auto &slot = set[(key + probe) & (NV_DEMAND_KEYS - 1)];
        const uint64_t held = slot.load(std::memory_order_relaxed);
        if (held == key) return 0;
        if (held == 0) {
            slot.store(key, std::memory_order_relaxed);
            return 0;
        }
    }
    g_demand.staging_overflow = true;
    return -NV_ENOSPC;
}

void nv_runtime_field_demand_commit_internal(const void *capability) {
    require_producer(capability, true);
    std::lock_guard<std::mutex> hold(g_demand_lock);
    require_own_transaction(capability);
    switch_live(capability, g_demand.staging, g_demand.staging_overflow);
    g_demand.transaction_active = false;
    g_demand.owner = nullptr;
}

void nv_runtime_field_demand_stage_close_internal(const void *capability) {
    require_producer(capability, true);
    std::lock_guard<std::mutex> hold(g_demand_lock);
    require_own_transaction(capability);
    g_demand.staged_set = g_demand.staging;
    g_demand.staged_overflow = g_demand.staging_overflow;
    g_demand.staged_pending = true;
    g_demand.transaction_active = false;
    g_demand.owner = nullptr;
}

void nv_runtime_field_demand_publish_staged_internal(const void *capability) {
    require_producer(capability, false);
    std::lock_guard<std::mutex> hold(g_demand_lock);
    if (!g_demand.staged_pending || g_demand.transaction_active)
        violation("staged field demand published with nothing staged or a transaction open");
    switch_live(capability, g_demand.staged_set, g_demand.staged_overflow);
    g_demand.staged_pending = false;
}

int nv_runtime_is_field_required(const char *canonical_name, uint32_t type) {
    const uint64_t generation = g_demand.generation.load(std::memory_order_acquire);
    if ((generation & 1u) != 0 || !g_demand.active.load(std::memory_order_acquire) || canonical_name == nullptr ||
        type == 0)
        return 1;
    const uint64_t key = demand_key(canonical_name, type);
    const auto &set = g_demand.sets[g_demand.live.load(std::memory_order_acquire)];
    for (uint32_t probe = 0; probe < NV_DEMAND_KEYS; probe++) {
        const uint64_t held = set[(key + probe) & (NV_DEMAND_KEYS - 1)].load(std::memory_order_acquire);
        if (held == key) return 1;
        if (held == 0) return g_demand.generation.load(std::memory_order_acquire) == generation ? 0 : 1;
    }
    return 1;
}
