/*
 * The deferred reclaim queue: a bounded multi-producer ring of 16384 one-cache-line slots.
 *
 * A slot's sequence says whose turn it is: equal to the position, the slot is free for the
 * producer there; position + 1, it holds that position's entry for the consumer. The
 * consumer hands it back one lap later (position + capacity). Producers are serialised by
 * the admission lock, which also orders them against closing and clean-up; consumers by the
 * consumer lock, so frees run one at a time, outside the admission lock (a free may itself
 * enqueue).
 */
#include <cstdlib>
#include <mutex>
#include <new>

#include "base/log_line.h"
#include "nv/nv_plugin_runtime.h"
#include "nv/nv_reclaim.h"
#include "runtime_readers.h"

namespace {

constexpr uint32_t kCapacity = NV_RECLAIM_QUEUE_CAPACITY;
constexpr uint32_t kDrainBatch = 1024;

struct alignas(64) reclaim_slot {
    std::atomic<uint64_t> sequence;
    void *object;
    nv_reclaim_free_fn free_fn;
    nv_plugin_entry *plugin;
};
static_assert(sizeof(reclaim_slot) == 64, "one entry per cache line");

constexpr size_t kRingBytes = size_t{kCapacity} * sizeof(reclaim_slot);

struct alignas(64) queue_position {
    std::atomic<uint64_t> value{0};
};

struct reclaim_queue {
    queue_position enqueue_position;
    queue_position dequeue_position;
    alignas(64) std::atomic<reclaim_slot *> ring{nullptr};
    std::atomic<uint64_t> dropped_total{0};
    std::atomic<bool> accepting{false};
    std::atomic<bool> enabled{false};
    std::mutex admission_lock;
    std::mutex consumer_lock;
};

reclaim_queue g_queue;

/* One deferred free, as the plug-in that handed the object over, inside the reclaim read
 * section so that a writer's grace period waits for it. */
void run_free(void *object, nv_reclaim_free_fn free_fn, nv_plugin_entry *plugin) {
    const bool in_section = runtime_reclaim_reader_enter();
    nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(plugin);
    free_fn(object);
    nv_runtime_restore_current_plugin(previous);
    if (in_section) runtime_reclaim_reader_exit();
}

/* Consumer lock held, ring present. */
uint32_t drain_locked(reclaim_slot *ring, uint32_t maximum) {
    uint32_t freed = 0;
    while (freed < maximum) {
        uint64_t position = g_queue.dequeue_position.value.load(std::memory_order_relaxed);
        reclaim_slot &slot = ring[position % kCapacity];
        const uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
        if (sequence == position + 1) {
            if (!g_queue.dequeue_position.value.compare_exchange_weak(position, position + 1,
                                                                      std::memory_order_relaxed))
                continue;
            void *object = slot.object;
            nv_reclaim_free_fn free_fn = slot.free_fn;
            nv_plugin_entry *plugin = slot.plugin;
            slot.sequence.store(position + kCapacity, std::memory_order_release);
            if (object != nullptr && free_fn != nullptr) {
                run_free(object, free_fn, plugin);
                freed++;
            }
        } else if (sequence < position + 1) {
            break;
        }
    }
    return freed;
}

} /* namespace */

int nv_reclaim_queue_init(void) {
    std::lock_guard<std::mutex> lock(g_queue.admission_lock);
    if (g_queue.enabled.load()) return 0;
    void *memory = std::aligned_alloc(64, kRingBytes);
    if (memory == nullptr) {
        NV_LOG_ERR("engine", "Reclaim queue allocation failed (%zu bytes)", kRingBytes);
        return -1;
    }
    auto *ring = static_cast<reclaim_slot *>(memory);
    for (uint32_t i = 0; i < kCapacity; i++) {
        reclaim_slot *slot = new (&ring[i]) reclaim_slot;
        slot->sequence.store(i, std::memory_order_relaxed);
        slot->object = nullptr;
        slot->free_fn = nullptr;
        slot->plugin = nullptr;
    }
    g_queue.enqueue_position.value.store(0);
    g_queue.dequeue_position.value.store(0);
    g_queue.dropped_total.store(0);
    g_queue.ring.store(ring);
    g_queue.accepting.store(true);
    g_queue.enabled.store(true);
    NV_LOG_INFO("engine", "Deferred reclaim queue enabled (capacity=%u)", kCapacity);
    return 0;
}

void nv_reclaim_queue_cleanup(void) {
    {
        std::lock_guard<std::mutex> lock(g_queue.admission_lock);
        if (!g_queue.enabled.load()) return;
        g_queue.accepting.store(false);
        g_queue.enabled.store(false);
    }
    std::lock_guard<std::mutex> lock(g_queue.consumer_lock);
    reclaim_slot *ring = g_queue.ring.load();
    while (drain_locked(ring, kDrainBatch) == kDrainBatch) {
    }
    g_queue.ring.store(nullptr);
    std::free(ring);
    g_queue.enqueue_position.value.store(0);
    g_queue.dequeue_position.value.store(0);
    g_queue.dropped_total.store(0);
}

int nv_reclaim_queue_enabled(void) { return g_queue.enabled.load() ? 1 : 0; }

int nv_reclaim_enqueue(void *object, nv_reclaim_free_fn free_fn, nv_plugin_entry *plugin) {
    if (object == nullptr || free_fn == nullptr) return 1;
    std::lock_guard<std::mutex> lock(g_queue.admission_lock);
    if (!g_queue.accepting.load() || !g_queue.enabled.load()) return 0;
    reclaim_slot *ring = g_queue.ring.load();
    uint64_t position = g_queue.enqueue_position.value.load(std::memory_order_relaxed);
    for (;;) {
        reclaim_slot &slot = ring[position % kCapacity];
        const uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
        if (sequence == position) {
            if (g_queue.enqueue_position.value.compare_exchange_weak(position, position + 1,
                                                                     std::memory_order_relaxed)) {
                slot.object = object;
                slot.free_fn = free_fn;
                slot.plugin = plugin;
                slot.sequence.store(position + 1, std::memory_order_release);
                return 1;
            }
        } else if (sequence < position) {
            g_queue.dropped_total.fetch_add(1);
            return 0;
        } else {
            position = g_queue.enqueue_position.value.load(std::memory_order_relaxed);
        }
    }
}

uint32_t nv_reclaim_drain(uint32_t maximum) {
    if (maximum == 0) return 0;
    std::lock_guard<std::mutex> lock(g_queue.consumer_lock);
    /* Checked under the consumer lock: clean-up releases the ring under it. */
    if (!g_queue.enabled.load()) return 0;
    return drain_locked(g_queue.ring.load(), maximum);
}

uint32_t nv_reclaim_drain_all(uint32_t maximum) { return nv_reclaim_drain(maximum); }

uint32_t nv_reclaim_queue_close_admission_and_drain(void) {
    {
        std::lock_guard<std::mutex> lock(g_queue.admission_lock);
        g_queue.accepting.store(false);
    }
    uint32_t freed;
    do {
        freed = nv_reclaim_drain(kDrainBatch);
    } while (freed == kDrainBatch);
    return freed;
}

void nv_reclaim_queue_open_admission(void) {
    std::lock_guard<std::mutex> lock(g_queue.admission_lock);
    if (g_queue.enabled.load()) g_queue.accepting.store(true);
}

uint64_t nv_reclaim_queue_depth(void) {
    if (!g_queue.enabled.load()) return 0;
    /* Dequeue first: it never passes the enqueue position read after it. */
    const uint64_t dequeued = g_queue.dequeue_position.value.load();
    return g_queue.enqueue_position.value.load() - dequeued;
}

uint64_t nv_reclaim_dropped_total(void) { return g_queue.dropped_total.load(); }
