/* Generation-counted slots shared by the lifetime, revision and snapshot pools. */
#include "subscriber_pools.h"

#include "subscriber_state.h"

record_pool<lifetime_record> g_lifetime_pool;
record_pool<revision_record> g_revision_pool;
record_pool<directory_snapshot> g_directory_pool;

namespace {

uint32_t generation_of(uint64_t word) { return static_cast<uint32_t>(word >> 32); }
uint32_t state_of(uint64_t word) { return static_cast<uint32_t>(word); }
uint64_t word_of(uint32_t generation, uint32_t state) { return static_cast<uint64_t>(generation) << 32 | state; }

} /* namespace */

template <typename T> uint64_t pool_reserve(record_pool<T> &pool) {
    if (pool.capacity == 0) return 0;
    const uint64_t start = pool.cursor.fetch_add(1);
    for (uint32_t i = 0; i < pool.capacity; i++) {
        const uint32_t slot = static_cast<uint32_t>((start + i) % pool.capacity);
        std::atomic<uint64_t> &control = pool.slots[slot].control;
        uint64_t word = control.load(std::memory_order_acquire);
        if (state_of(word) != 0 || generation_of(word) == kGenerationSpent) continue;
        const uint32_t generation = generation_of(word) + 1;
        if (control.compare_exchange_strong(word, word_of(generation, kStateBusy)))
            return word_of(generation, slot + 1);
    }
    g_storage_rejected.fetch_add(1);
    return 0;
}

template <typename T> void pool_publish(record_pool<T> &pool, uint64_t handle) {
    pool.at(handle)->control.store(word_of(generation_of(handle), 1), std::memory_order_release);
}

template <typename T> bool pool_retain(record_pool<T> &pool, uint64_t handle) {
    T *record = pool.at(handle);
    if (record == nullptr) return false;
    uint64_t word = record->control.load(std::memory_order_acquire);
    for (;;) {
        const uint32_t state = state_of(word);
        if (generation_of(word) != generation_of(handle) || state == 0 || state >= kStateBusy - 1) return false;
        if (record->control.compare_exchange_weak(word, word + 1)) return true;
    }
}

template <typename T> void pool_release(record_pool<T> &pool, uint64_t handle) {
    T *record = pool.at(handle);
    if (record == nullptr) return;
    uint64_t word = record->control.load(std::memory_order_acquire);
    for (;;) {
        const uint32_t state = state_of(word);
        if (generation_of(word) != generation_of(handle) || state == 0 || state == kStateBusy) return;
        const uint64_t next = state == 1 ? word_of(generation_of(word), kStateBusy) : word - 1;
        if (!record->control.compare_exchange_weak(word, next)) continue;
        if (state == 1) {
            if (pool.teardown != nullptr) pool.teardown(record);
            record->control.store(word_of(generation_of(word), 0), std::memory_order_release);
        }
        return;
    }
}

template uint64_t pool_reserve(record_pool<lifetime_record> &);
template uint64_t pool_reserve(record_pool<revision_record> &);
template uint64_t pool_reserve(record_pool<directory_snapshot> &);
template void pool_publish(record_pool<lifetime_record> &, uint64_t);
template void pool_publish(record_pool<revision_record> &, uint64_t);
template void pool_publish(record_pool<directory_snapshot> &, uint64_t);
template bool pool_retain(record_pool<lifetime_record> &, uint64_t);
template bool pool_retain(record_pool<revision_record> &, uint64_t);
template bool pool_retain(record_pool<directory_snapshot> &, uint64_t);
template void pool_release(record_pool<lifetime_record> &, uint64_t);
template void pool_release(record_pool<revision_record> &, uint64_t);
template void pool_release(record_pool<directory_snapshot> &, uint64_t);
