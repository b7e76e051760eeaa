/* Queueing records on the producing threads: each thread claims one ring of a logger and
 * builds its records in place in that ring's slots, without locks or allocation. */
#include <atomic>
#include <cstring>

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

int enqueue_record(nv_flowlog *logger, nv_flow *flow, uint8_t type, uint8_t end_reason, uint64_t time_ms,
                   uint32_t worker_id) {
    if (logger == nullptr || flow == nullptr || logger->running.load(std::memory_order_acquire) == 0) return 0;
    if (logger->admit != nullptr && !logger->admit(logger->admit_context, type)) {
        logger->records_dropped.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    nv_ring *ring = thread_ring_of(logger);
    void *slot = ring != nullptr ? nv_ring_get_write_slot(ring) : nullptr;
    if (slot == nullptr) {
        logger->records_dropped.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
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

}  // namespace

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
