#pragma once

/*
 * The directory's three record pools. Every slot starts with a control word: the upper 32
 * bits are the slot's generation, the lower 32 its state (0 free, 1 to 0xFFFFFFFE the
 * reference count of a published record, all ones while built or torn down). A handle is
 * (generation << 32) | (slot + 1), so a handle outlives its record only as a stale value that
 * no longer retains.
 */

#include <atomic>
#include <cstdint>

constexpr uint32_t kStateBusy = 0xFFFFFFFFu;
constexpr uint32_t kGenerationSpent = 0xFFFFFFFFu;
constexpr uint64_t kExpiredBit = 1ull << 63;
constexpr uint32_t kLocalSlotIndex = 65534;

struct lifetime_record {
    std::atomic<uint64_t> control;
    std::atomic<uint32_t> active_flows;
    std::atomic<int64_t> last_seen; /* the top bit marks the lifetime expired */
    std::atomic<uint64_t> current_revision;
    std::atomic<uint64_t> observation;
    std::atomic<uint64_t> reconciled;
    uint64_t generation;
    uint32_t slot_index;
    uint32_t address;
    uint8_t mac[6];
};

struct revision_record {
    std::atomic<uint64_t> control;
    uint64_t directory_version;
    uint64_t first_seen;
    uint8_t source;
    uint8_t name_is_user_set;
    char name[64];
    char device[64];
};

struct directory_pair {
    uint64_t lifetime;
    uint64_t revision;
};

struct directory_snapshot {
    std::atomic<uint64_t> control;
    uint64_t version;
    uint32_t occupied;
    directory_pair *pairs; /* max_entries of them, in the pool's pair area */
};

/* One pool of records of type T; teardown releases what a record holds before it is freed. */
template <typename T> struct record_pool {
    T *slots = nullptr;
    uint32_t capacity = 0;
    std::atomic<uint64_t> cursor{0};
    void (*teardown)(T *record) = nullptr;

    T *at(uint64_t handle) const {
        const uint32_t slot = static_cast<uint32_t>(handle);
        if (handle == 0 || handle == ~0ull || slot == 0 || slot > capacity) return nullptr;
        return &slots[slot - 1];
    }
};

/* Reservation, publication, retain and release over any pool. */
template <typename T> uint64_t pool_reserve(record_pool<T> &pool);
template <typename T> void pool_publish(record_pool<T> &pool, uint64_t handle);
template <typename T> bool pool_retain(record_pool<T> &pool, uint64_t handle);
template <typename T> void pool_release(record_pool<T> &pool, uint64_t handle);

extern record_pool<lifetime_record> g_lifetime_pool;
extern record_pool<revision_record> g_revision_pool;
extern record_pool<directory_snapshot> g_directory_pool;
