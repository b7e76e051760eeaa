/* One sampled flow as the flow log's JSON record, found again through the sample's hints. */
#include <algorithm>
#include <cstring>
#include <ctime>

#include "flow/flow_table_internal.h"
#include "flow/live_table_internal.h"
#include "nv/nv_app_registry.h"
#include "nv/nv_errno.h"
#include "nv/nv_flowlog.h"
#include "nv/nv_flowlog_json.h"
#include "nv/nv_flowlog_record.h"

namespace {

/* Rendering runs under the control mutex, so one record and one name set serve every call. */
nv_flowlog_record g_record;
nv_flowlog_names g_names;

bool monotonic_ms(uint64_t *out) {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
    *out = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return true;
}

const live_hint *find_hint(const nv_live_table *live, uint64_t creation_seq) {
    const live_hint *end = live->hints + live->hint_count;
    const live_hint *begin = live->hints;
    const live_hint *at = std::lower_bound(begin, end, creation_seq,
                                           [](const live_hint &h, uint64_t seq) { return h.creation_seq < seq; });
    return at != end && at->creation_seq == creation_seq ? at : nullptr;
}

/* Copies the flow into g_record: 0, -NV_ENOENT when it is gone, -NV_EAGAIN while a worker holds it. */
int snapshot_flow(nv_flow_table *table, const live_hint *hint, int64_t offset_ms, uint64_t now_ms) {
    nv_flow *flow = nv_flow_live_pin_slot(table, hint->entry, hint->bucket);
    if (flow == nullptr) return -NV_ENOENT;
    const uint64_t seq =
        std::atomic_ref<uint64_t>(table->live->creation_seq[hint->entry]).load(std::memory_order_relaxed);
    int result = 0;
    if (seq != hint->creation_seq) {
        result = -NV_ENOENT;
    } else if (!nv_flow_entry_trylock(table, flow)) {
        result = -NV_EAGAIN;
    } else {
        g_record.subscriber_binding = 0;
        nv_flowlog_live_snapshot(flow, &g_record, offset_ms, now_ms);
        nv_flow_entry_unlock(table, flow);
    }
    nv_flow_live_release(table, flow);
    return result;
}

int resolve_app_names() {
    const int32_t slot = nv_app_registry_thread_alloc_slot();
    if (slot < 0) return -NV_EAGAIN;
    nv_app_registry_thread_online(slot);
    const int result = nv_flowlog_copy_app_names(g_record.base_app_id, g_record.app_id, &g_names);
    nv_app_registry_thread_offline(slot);
    nv_app_registry_thread_free_slot(slot);
    return result;
}

} /* namespace */

int nv_live_flow_json(uint32_t session_id, uint64_t creation_seq, char *buffer, size_t size) {
    if (buffer == nullptr || size == 0) return -NV_EINVAL;
    buffer[0] = '\0';
    if (creation_seq == 0) return -NV_EINVAL;
    live_control &state = live_state();
    std::lock_guard<std::mutex> hold(state.control);
    nv_live_table *live = live_session_locked(session_id);
    if (live == nullptr) return -NV_ESTALE;
    nv_flow_table *table = state.bound;

    int64_t offset_ms = 0;
    uint64_t now_ms = 0;
    if (table->clock_domain.load(std::memory_order_relaxed) == NV_FLOW_CLOCK_LIVE) {
        if (nv_flowlog_live_clock_offset(&offset_ms) == 0 || !monotonic_ms(&now_ms)) return -NV_EAGAIN;
    } else {
        now_ms = table->current_time_ms.load(std::memory_order_relaxed);
    }
    const live_hint *hint = find_hint(live, creation_seq);
    if (hint == nullptr) return -NV_ENOENT;
    const int taken = snapshot_flow(table, hint, offset_ms, now_ms);
    if (taken != 0) return taken;

    std::memset(&g_names, 0, sizeof g_names);
    const int named = resolve_app_names();
    if (named != 0) return named;
    nv_flowlog_name_policy(g_record.classifier_generation, g_record.classifier_values, g_record.score_pairs,
                           &g_names);
    return nv_backend_format_json(&g_record, &g_names, buffer, size);
}
