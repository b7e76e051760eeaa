/* Queueing records on the producing threads: each thread claims one ring of a logger and
 * builds its records in place in that ring's slots, without locks or allocation. */
#include <sched.h>
#include <time.h>

#include <atomic>
#include <cstring>

#include "base/cpu_relax.h"

#include "flowlog/flowlog_internal.h"
#include "nv/nv_subscriber.h"

namespace {

/* The ring this thread produces into; its address is the thread's owner key. */
struct thread_ring {
    uint64_t instance;
    nv_ring *ring;
};
thread_local thread_ring t_ring{0, nullptr};

nv_ring *flowlog_claim_ring(nv_flowlog *logger) {
    const uintptr_t key = reinterpret_cast<uintptr_t>(&t_ring);
    for (uint16_t i = 0; i < logger->ring_count; ++i) {
        uintptr_t owner = 0;
        if (logger->ring_owners[i].compare_exchange_strong(owner, key, std::memory_order_acq_rel) || owner == key)
            return &logger->rings[i];
    }
    logger->claim_overflow.store(1, std::memory_order_release);
    return nullptr;
}

nv_ring *thread_ring_of(nv_flowlog *logger) {
    if (t_ring.instance != logger->instance) {
        t_ring.ring = flowlog_claim_ring(logger);
        t_ring.instance = logger->instance;
    }
    return t_ring.ring;
}

/* A refused record is counted by kind and cause. A refused NEW marks the flow (new_logged 2)
 * so that its UPDATE and END records are still offered: losing the start of a flow must not
 * lose its totals too. */
int refuse(nv_flowlog *logger, nv_flow *flow, uint8_t type, int cause) {
    logger->records_dropped.fetch_add(1, std::memory_order_relaxed);
    const int kind = type >= NV_FLOWLOG_NEW && type <= NV_FLOWLOG_END ? type - 1 : NV_FLOWLOG_UPDATE - 1;
    logger->drops[kind][cause].fetch_add(1, std::memory_order_relaxed);
    if (type == NV_FLOWLOG_NEW) {
        std::atomic_ref<uint8_t> logged(flow->new_logged);
        uint8_t none = 0;
        logged.compare_exchange_strong(none, 2, std::memory_order_acq_rel);
    }
    return 0;
}

int enqueue_record(nv_flowlog *logger, nv_flow *flow, uint8_t type, uint8_t end_reason, uint64_t time_ms,
                   uint32_t worker_id) {
    if (logger == nullptr || flow == nullptr || logger->running.load(std::memory_order_acquire) == 0) return 0;
    if (logger->admit != nullptr && !logger->admit(logger->admit_context, type))
        return refuse(logger, flow, type, NV_FLOWLOG_DROP_RING_FULL);
    nv_ring *ring = thread_ring_of(logger);
    if (ring == nullptr) return refuse(logger, flow, type, NV_FLOWLOG_DROP_NO_RING);
    void *slot = nv_ring_get_write_slot(ring);
    if (slot == nullptr) return refuse(logger, flow, type, NV_FLOWLOG_DROP_RING_FULL);
    auto *record = static_cast<nv_flowlog_record *>(slot);
    flowlog_build_record(record, logger, flow, type, end_reason, time_ms, worker_id, 0);
    const uint64_t binding = nv_subscriber_flow_binding(flow);
    if (binding != 0 && nv_subscriber_binding_retain(binding)) {
        record->subscriber_binding = binding;
        std::memcpy(record->subscriber_mac, nv_subscriber_binding_mac(binding), sizeof record->subscriber_mac);
    }

    std::atomic_ref<uint64_t>(flow->last_record_ms).store(time_ms, std::memory_order_relaxed);
    flow->last_record_counts = nv_flow_record_counts{flow->bytes_in, flow->bytes_out, flow->pkts_in, flow->pkts_out};
    if (type == NV_FLOWLOG_NEW) std::atomic_ref<uint8_t>(flow->new_logged).store(1, std::memory_order_release);

    nv_ring_produce(ring, sizeof(nv_flowlog_record));
    logger->records_enqueued.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

} /* namespace */

int nv_flowlog_wait_for_room(nv_flowlog *logger) {
    if (logger == nullptr) return 0;
    for (uint32_t spins = 0;; ++spins) {
        if (logger->running.load(std::memory_order_acquire) == 0) return 0;
        nv_ring *ring = thread_ring_of(logger);
        if (ring == nullptr) return 0;
        if (nv_ring_has_room(ring)) return 1;
        /* The logger thread frees slots one record at a time: spin briefly, then sleep a
         * little so a slow back end does not cost a whole core here. */
        if (spins < 64) {
            nv_cpu_relax();
        } else if (spins < 128) {
            sched_yield();
        } else {
            timespec ts{0, 20000};
            nanosleep(&ts, nullptr);
        }
    }
}

int nv_flowlog_has_room(nv_flowlog *logger) {
    if (logger == nullptr || logger->running.load(std::memory_order_acquire) == 0) return 0;
    nv_ring *ring = thread_ring_of(logger);
    return ring != nullptr && nv_ring_has_room(ring) ? 1 : 0;
}

int nv_flowlog_new_at(nv_flowlog *logger, struct nv_flow *flow, uint64_t time_ms, uint32_t worker_id) {
    return enqueue_record(logger, flow, NV_FLOWLOG_NEW, 0, time_ms, worker_id);
}

int nv_flowlog_update_at(nv_flowlog *logger, struct nv_flow *flow, uint64_t boundary_ms, uint32_t worker_id) {
    return enqueue_record(logger, flow, NV_FLOWLOG_UPDATE, 0, boundary_ms, worker_id);
}

int nv_flowlog_end_at(nv_flowlog *logger, struct nv_flow *flow, uint8_t end_reason, uint64_t end_ms,
                      uint32_t worker_id) {
    return enqueue_record(logger, flow, NV_FLOWLOG_END, end_reason, end_ms, worker_id);
}

int nv_flowlog_new(nv_flowlog *logger, struct nv_flow *flow, uint32_t worker_id) {
    return flow == nullptr ? 0 : nv_flowlog_new_at(logger, flow, flow->last_seen_ms, worker_id);
}

int nv_flowlog_update(nv_flowlog *logger, struct nv_flow *flow, uint32_t worker_id) {
    return flow == nullptr ? 0 : nv_flowlog_update_at(logger, flow, flow->last_seen_ms, worker_id);
}

int nv_flowlog_end(nv_flowlog *logger, struct nv_flow *flow, uint8_t end_reason, uint32_t worker_id) {
    return flow == nullptr ? 0 : nv_flowlog_end_at(logger, flow, end_reason, flow->last_seen_ms, worker_id);
}

void nv_flowlog_live_snapshot(const struct nv_flow *flow, nv_flowlog_record *out_record, int64_t offset_ms,
                              uint64_t now_ms) {
    if (flow == nullptr || out_record == nullptr) return;
    const uint64_t caller_binding = out_record->subscriber_binding;
    uint64_t time = now_ms > flow->last_seen_ms ? now_ms : flow->last_seen_ms;
    if (std::atomic_ref<uint8_t>(const_cast<uint8_t &>(flow->new_logged)).load(std::memory_order_acquire) != 0) {
        const uint64_t logged =
            std::atomic_ref<uint64_t>(const_cast<uint64_t &>(flow->last_record_ms)).load(std::memory_order_relaxed);
        if (logged > time) time = logged;
    }
    const uint64_t cell =
        std::atomic_ref<uint64_t>(const_cast<uint64_t &>(flow->clock_offset)).load(std::memory_order_acquire);
    const int64_t offset = (cell & 1u) ? static_cast<int64_t>(cell) >> 1 : offset_ms;
    flowlog_build_record(out_record, nullptr, flow, NV_FLOWLOG_UPDATE, 0, time, 0, offset);

    const uint64_t binding = nv_subscriber_flow_binding(flow);
    if (binding != 0 && nv_subscriber_binding_retain(binding)) {
        std::memcpy(out_record->subscriber_mac, nv_subscriber_binding_mac(binding), sizeof out_record->subscriber_mac);
        nv_subscriber_record subscriber{};
        if (nv_subscriber_binding_snapshot(binding, &subscriber)) {
            flowlog_copy_subscriber_label(out_record->subscriber_name, subscriber.name, sizeof subscriber.name);
            flowlog_copy_subscriber_label(out_record->device_detected, subscriber.device, sizeof subscriber.device);
        }
        nv_subscriber_binding_release(binding);
    }
    out_record->subscriber_binding = caller_binding;
}
