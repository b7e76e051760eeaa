/* Ended records: packet workers store the flows they finalize into the session's ring
 * without waiting for anything; what finds no room within eight slots is counted as dropped. */
#include "flow/flow_table_internal.h"
#include "flow/live_table_internal.h"

void nv_live_ended(nv_flow_table *table, nv_flow *flow, uint8_t end_reason, uint64_t end_ms) {
    if (table == nullptr || flow == nullptr || table->live == nullptr) return;
    nv_live_table *live = table->live;
    uint64_t word = live->session_word.load(std::memory_order_acquire);
    if ((word & kLiveActive) == 0) return;
    if (!live->session_word.compare_exchange_strong(word, word + kLiveWriter, std::memory_order_acq_rel,
                                                    std::memory_order_relaxed)) {
        live->dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const uint32_t capacity = live->capacity;
    const uint32_t attempts = capacity < kLiveSlotAttempts ? capacity : kLiveSlotAttempts;
    const uint32_t start = live->write_cursor.fetch_add(1, std::memory_order_relaxed);
    live_slot *claimed = nullptr;
    for (uint32_t i = 0; i < attempts && claimed == nullptr; ++i) {
        live_slot *slot = &live->ring[(start + i) % capacity];
        uint32_t expected = kLiveSlotFree;
        if (slot->state.compare_exchange_strong(expected, kLiveSlotWriting, std::memory_order_acquire,
                                                std::memory_order_relaxed))
            claimed = slot;
    }
    if (claimed == nullptr) {
        live->dropped.fetch_add(1, std::memory_order_relaxed);
    } else {
        live_build_record(table, flow, &claimed->record);
        claimed->record.end_ms = end_ms;
        claimed->record.end_reason = end_reason;
        claimed->state.store(kLiveSlotReady, std::memory_order_release);
    }
    live->session_word.fetch_sub(kLiveWriter, std::memory_order_release);
}
