/* Live sessions: one at a time over all flow tables, with the memory only a session needs. */
#include <cstdlib>
#include <cstring>
#include <sched.h>

#include "base/fnv1a.h"
#include "flow/flow_table_internal.h"
#include "flow/live_table_internal.h"
#include "nv/nv_errno.h"

namespace {

constexpr uint32_t kLastSessionId = 0xFFFFFFFFu;

uint32_t field_id(const char *name) { return fnv1a32(name, std::strlen(name)); }

void free_session_memory(nv_live_table *live) {
    std::free(live->ring);
    std::free(live->pins);
    std::free(live->hints);
    live->ring = nullptr;
    live->pins = nullptr;
    live->hints = nullptr;
    live->capacity = 0;
    live->hint_count = 0;
}

} /* namespace */

nv_live_table *live_session_locked(uint32_t session_id) {
    live_control &state = live_state();
    if (session_id == 0 || state.bound == nullptr || session_id != state.current) return nullptr;
    return state.bound->live;
}

void live_stop_locked(nv_live_table *live) {
    live_control &state = live_state();
    live->session_word.fetch_and(~kLiveActive, std::memory_order_acq_rel);
    /* Writers that registered before the bit went down still use the ring. */
    while ((live->session_word.load(std::memory_order_acquire) & kLiveWriterMask) != 0) sched_yield();
    free_session_memory(live);
    state.last_stopped = state.current;
    state.current = 0;
}

int nv_live_start(uint32_t ring_capacity, uint32_t *session_id, nv_live_session_info *info) {
    if (ring_capacity < 1 || ring_capacity > NV_LIVE_RING_MAX || session_id == nullptr || info == nullptr)
        return -NV_EINVAL;
    live_control &state = live_state();
    std::lock_guard<std::mutex> hold(state.control);
    nv_flow_table *table = state.bound;
    if (table == nullptr || table->live == nullptr) return -NV_ENODEV;
    if (state.current != 0) return -NV_EBUSY;
    if (state.next_session == kLastSessionId) return -NV_EOVERFLOW;

    nv_live_table *live = table->live;
    live->ring = static_cast<live_slot *>(std::calloc(ring_capacity, sizeof(live_slot)));
    live->pins = static_cast<nv_flow **>(std::calloc(live->max_entries, sizeof(nv_flow *)));
    live->hints = static_cast<live_hint *>(std::calloc(live->max_entries, sizeof(live_hint)));
    if (live->ring == nullptr || live->pins == nullptr || live->hints == nullptr) {
        free_session_memory(live);
        return -NV_ENOMEM;
    }
    live->capacity = ring_capacity;
    live->read_cursor = 0;
    live->hint_count = 0;
    live->write_cursor.store(0, std::memory_order_relaxed);
    state.process.pid.store(field_id("flow.process.pid"), std::memory_order_relaxed);
    state.process.name.store(field_id("flow.process.name"), std::memory_order_relaxed);
    state.process.app.store(field_id("flow.process.application_id"), std::memory_order_relaxed);
    const uint32_t id = ++state.next_session;
    state.current = id;
    *session_id = id;
    info->format = NV_LIVE_FORMAT;
    info->max_flows = live->max_entries;
    info->ring_capacity = ring_capacity;
    info->clock_domain = table->clock_domain.load(std::memory_order_relaxed);
    info->dropped = live->dropped.load(std::memory_order_relaxed);
    live->session_word.store((uint64_t{id} << 32) | kLiveActive, std::memory_order_release);
    return 0;
}

int nv_live_stop(uint32_t session_id) {
    live_control &state = live_state();
    std::lock_guard<std::mutex> hold(state.control);
    if (session_id != 0 && session_id == state.current) {
        live_stop_locked(state.bound->live);
        return 0;
    }
    if (session_id != 0 && session_id == state.last_stopped) return 0;
    return -NV_ESTALE;
}
