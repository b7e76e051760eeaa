/* Samples of every active flow and drains of the ended ring, on the live service's thread. */
#include <algorithm>
#include <cstring>

#include "flow/flow_table_internal.h"
#include "flow/live_table_internal.h"
#include "nv/nv_errno.h"

using namespace nvflow;

int nv_live_sample(uint32_t session_id, nv_live_record *records, uint32_t capacity, nv_live_counts *counts) {
    if (records == nullptr || counts == nullptr || capacity == 0) return -NV_EINVAL;
    live_control &state = live_state();
    std::lock_guard<std::mutex> hold(state.control);
    nv_live_table *live = live_session_locked(session_id);
    if (live == nullptr) return -NV_ESTALE;
    nv_flow_table *table = state.bound;
    if (capacity < table->max_entries) return -NV_ENOSPC;
    std::memset(counts, 0, sizeof *counts);

    const uint32_t pinned = nv_flow_live_pin_all(table, live->pins);
    live->hint_count = 0;
    for (uint32_t i = 0; i < pinned; ++i) {
        nv_flow *flow = live->pins[i];
        if (nv_flow_entry_trylock(table, flow)) {
            live_build_record(table, flow, &records[counts->written]);
            nv_flow_entry_unlock(table, flow);
            live->hints[live->hint_count++] =
                live_hint{records[counts->written].creation_seq, index_of(table, flow), bucket_of(table, flow->flow_id)};
            ++counts->written;
        } else {
            ++counts->busy;
        }
        nv_flow_live_release(table, flow);
    }
    std::sort(live->hints, live->hints + live->hint_count,
              [](const live_hint &a, const live_hint &b) { return a.creation_seq < b.creation_seq; });
    counts->dropped = live->dropped.load(std::memory_order_relaxed);
    return 0;
}

int nv_live_drain(uint32_t session_id, nv_live_record *records, uint32_t capacity, nv_live_counts *counts) {
    if (records == nullptr || counts == nullptr || capacity == 0) return -NV_EINVAL;
    live_control &state = live_state();
    std::lock_guard<std::mutex> hold(state.control);
    nv_live_table *live = live_session_locked(session_id);
    if (live == nullptr) return -NV_ESTALE;
    std::memset(counts, 0, sizeof *counts);
    for (uint32_t looked = 0; looked < live->capacity && counts->written < capacity; ++looked) {
        live_slot *slot = &live->ring[live->read_cursor];
        live->read_cursor = (live->read_cursor + 1) % live->capacity;
        if (slot->state.load(std::memory_order_acquire) != kLiveSlotReady) continue;
        records[counts->written++] = slot->record;
        slot->state.store(kLiveSlotFree, std::memory_order_release);
    }
    counts->dropped = live->dropped.load(std::memory_order_relaxed);
    return 0;
}
