/*
 * Plug-in state pools: one zeroed block of 64-byte-aligned slots and a free map with a set bit
 * per free slot. Slots are taken by clearing their bit with compare-and-swap and returned by
 * setting it, so the packet path takes no lock; only the registry of owned pools has one.
 */
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "nv/nv_plugin_loader.h"
#include "nv/nv_plugin_runtime.h"
#include "nv/nv_state_pool.h"

struct nv_rt_state_pool {
    uint8_t *slots;
    std::atomic<uint64_t> *free_map;
    uint64_t object_size;
    uint64_t stride;
    uint32_t capacity;
    uint32_t map_words;
    std::atomic<int32_t> in_use;
    std::atomic<uint64_t> exhausted;
    char plugin_id[32];
    char main_stage[32];
    nv_rt_state_pool *previous;
    nv_rt_state_pool *next;
};

/* The pools that have an owner, newest first. */
nv_rt_state_pool *g_state_pool_registry = nullptr;
std::mutex g_state_pool_registry_lock;

namespace {

constexpr uint64_t kLine = 64;
constexpr uint32_t kCasTries = 64;

void copy_name(char (&out)[32], const char *text) {
    if (text == nullptr) text = "";
    const size_t length = strnlen(text, sizeof out - 1);
    std::memcpy(out, text, length);
    out[length] = '\0';
}

void adopt_current_plugin(nv_rt_state_pool *pool) {
    const nv_plugin_entry *owner = nv_runtime_current_plugin();
    if (owner == nullptr || owner->id[0] == '\0') return;
    copy_name(pool->plugin_id, owner->id);
    copy_name(pool->main_stage, nv_plugin_entry_main_stage(owner));
    std::lock_guard<std::mutex> hold(g_state_pool_registry_lock);
    pool->next = g_state_pool_registry;
    if (g_state_pool_registry != nullptr) g_state_pool_registry->previous = pool;
    g_state_pool_registry = pool;
}

void unlink(nv_rt_state_pool *pool) {
    std::lock_guard<std::mutex> hold(g_state_pool_registry_lock);
    if (pool->previous != nullptr) pool->previous->next = pool->next;
    else g_state_pool_registry = pool->next;
    if (pool->next != nullptr) pool->next->previous = pool->previous;
}

void free_pool(nv_rt_state_pool *pool) {
    delete[] pool->free_map;
    std::free(pool->slots);
    delete pool;
}

void *take_from_word(nv_rt_state_pool *pool, uint32_t w) {
    std::atomic<uint64_t> &word = pool->free_map[w];
    uint64_t bits = word.load(std::memory_order_acquire);
    for (uint32_t tries = 0; bits != 0 && tries < kCasTries; tries++) {
        const uint32_t bit = static_cast<uint32_t>(__builtin_ctzll(bits));
        if (!word.compare_exchange_strong(bits, bits & ~(uint64_t{1} << bit), std::memory_order_acq_rel,
                                          std::memory_order_acquire))
            continue;
        pool->in_use.fetch_add(1, std::memory_order_relaxed);
        uint8_t *object = pool->slots + (static_cast<uint64_t>(w) * 64 + bit) * pool->stride;
        std::memset(object, 0, pool->object_size);
        return object;
    }
    return nullptr;
}

} /* namespace */

nv_rt_state_pool *nv_rt_state_pool_create(uint32_t capacity, uint64_t object_size) {
    if (capacity == 0 || object_size == 0 || object_size > UINT64_MAX - kLine + 1) return nullptr;
    const uint64_t stride = (object_size + kLine - 1) / kLine * kLine;
    uint64_t block = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(capacity), stride, &block)) return nullptr;
    const uint32_t map_words = capacity / 64 + (capacity % 64 != 0 ? 1 : 0);

    auto *pool = new (std::nothrow) nv_rt_state_pool{};
    if (pool == nullptr) return nullptr;
    pool->slots = static_cast<uint8_t *>(std::aligned_alloc(kLine, block));
    pool->free_map = new (std::nothrow) std::atomic<uint64_t>[map_words];
    if (pool->slots == nullptr || pool->free_map == nullptr) {
        free_pool(pool);
        return nullptr;
    }
    std::memset(pool->slots, 0, block);
    for (uint32_t w = 0; w < map_words; w++) {
        const uint32_t in_word = w + 1 < map_words || capacity % 64 == 0 ? 64 : capacity % 64;
        pool->free_map[w].store(in_word == 64 ? ~uint64_t{0} : (uint64_t{1} << in_word) - 1,
                                std::memory_order_relaxed);
    }
    pool->object_size = object_size;
    pool->stride = stride;
    pool->capacity = capacity;
    pool->map_words = map_words;
    adopt_current_plugin(pool);
    return pool;
}

bool nv_rt_state_pool_destroy(nv_rt_state_pool *pool) {
    if (pool == nullptr) return true;
    if (pool->in_use.load(std::memory_order_acquire) != 0) return false;
    if (pool->plugin_id[0] != '\0') unlink(pool);
    free_pool(pool);
    return true;
}

void *nv_rt_state_pool_acquire(nv_rt_state_pool *pool, uint32_t hint) {
    if (pool == nullptr) return nullptr;
    const uint32_t first = (hint % pool->capacity) / 64;
    for (uint32_t i = 0; i < pool->map_words; i++) {
        const uint32_t w = first + i < pool->map_words ? first + i : first + i - pool->map_words;
        if (void *object = take_from_word(pool, w)) return object;
    }
    pool->exhausted.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
}

bool nv_rt_state_pool_release(nv_rt_state_pool *pool, void *object) {
    if (pool == nullptr || object == nullptr) return false;
    const auto at = reinterpret_cast<uintptr_t>(object);
    const auto base = reinterpret_cast<uintptr_t>(pool->slots);
    if (at < base) return false;
    const uint64_t offset = at - base;
    if (offset / pool->stride >= pool->capacity || offset % pool->stride != 0) return false;
    const uint64_t index = offset / pool->stride;
    const uint64_t bit = uint64_t{1} << (index % 64);
    const uint64_t before = pool->free_map[index / 64].fetch_or(bit, std::memory_order_acq_rel);
    if ((before & bit) != 0) return false; /* already free: a second release */
    pool->in_use.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

uint32_t nv_rt_state_pool_capacity(const nv_rt_state_pool *pool) { return pool != nullptr ? pool->capacity : 0; }

int32_t nv_rt_state_pool_in_use(const nv_rt_state_pool *pool) {
    return pool != nullptr ? pool->in_use.load(std::memory_order_relaxed) : 0;
}

uint64_t nv_rt_state_pool_exhausted(const nv_rt_state_pool *pool) {
    return pool != nullptr ? pool->exhausted.load(std::memory_order_relaxed) : 0;
}

uint32_t nv_rt_state_pool_usage_by_plugin(nv_rt_state_pool_usage *rows, uint32_t capacity) {
    if (rows == nullptr) return 0;
    uint32_t filled = 0;
    std::lock_guard<std::mutex> hold(g_state_pool_registry_lock);
    for (const nv_rt_state_pool *pool = g_state_pool_registry; pool != nullptr; pool = pool->next) {
        nv_rt_state_pool_usage *row = nullptr;
        for (uint32_t i = 0; i < filled && row == nullptr; i++)
            if (std::strcmp(rows[i].plugin_id, pool->plugin_id) == 0) row = &rows[i];
        if (row == nullptr) {
            if (filled == capacity) continue;
            row = &rows[filled++];
            *row = nv_rt_state_pool_usage{};
            copy_name(row->plugin_id, pool->plugin_id);
            copy_name(row->main_stage, pool->main_stage);
        }
        const uint64_t in_use = static_cast<uint64_t>(pool->in_use.load(std::memory_order_relaxed));
        row->slots += pool->capacity;
        row->slots_in_use += in_use;
        row->bytes += pool->capacity * pool->stride;
        row->bytes_in_use += in_use * pool->stride;
        row->exhausted += pool->exhausted.load(std::memory_order_relaxed);
    }
    return filled;
}
