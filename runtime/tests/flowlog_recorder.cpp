/* Test definitions of the whole flow-log producer interface. They replace the library's seam
 * (every function of it is defined here, so the archive member is never linked into the tests)
 * and do nothing while no recorder is installed. */
#include "flowlog_recorder.h"

#include <atomic>

struct nv_flowlog {
    FlowlogRecorder *owner;
};

namespace {
std::atomic<nv_flowlog *> g_instance{nullptr};

FlowlogRecorder *owner_of(nv_flowlog *logger) { return logger == nullptr ? nullptr : logger->owner; }
}  // namespace

FlowlogRecorder::FlowlogRecorder() : handle_(new nv_flowlog{this}) {}

FlowlogRecorder::~FlowlogRecorder() {
    nv_flowlog *expected = handle_;
    g_instance.compare_exchange_strong(expected, nullptr);
    delete handle_;
}

std::vector<FlowlogRecord> FlowlogRecorder::records() const {
    std::lock_guard<std::mutex> lock(mu_);
    return records_;
}

std::vector<FlowlogRecord> FlowlogRecorder::records_of(FlowlogRecord::Kind kind) const {
    std::vector<FlowlogRecord> out;
    for (const FlowlogRecord &r : records())
        if (r.kind == kind) out.push_back(r);
    return out;
}

void FlowlogRecorder::clear() {
    std::lock_guard<std::mutex> lock(mu_);
    records_.clear();
}

void FlowlogRecorder::set_budget(FlowlogRecord::Kind kind, int64_t remaining) {
    std::lock_guard<std::mutex> lock(mu_);
    budget_[kind] = remaining;
}

uint64_t FlowlogRecorder::refusals(FlowlogRecord::Kind kind) const {
    std::lock_guard<std::mutex> lock(mu_);
    return refusals_[kind];
}

int FlowlogRecorder::record(FlowlogRecord::Kind kind, nv_flow *flow, uint64_t time_ms, uint8_t reason,
                            uint32_t worker) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (budget_[kind] == 0) {
            ++refusals_[kind];
            return 0;
        }
        if (budget_[kind] > 0) --budget_[kind];
        records_.push_back(FlowlogRecord{kind, flow->flow_id, flow->src_port, flow->dst_port, time_ms, reason, worker,
                                         flow->bytes_in, flow->bytes_out});
    }
    if (kind != FlowlogRecord::kEnd) {
        flow->last_record_counts = {flow->bytes_in, flow->bytes_out, flow->pkts_in, flow->pkts_out};
        std::atomic_ref<uint64_t>(flow->last_record_ms).store(time_ms, std::memory_order_relaxed);
        uint64_t unset = 0;
        std::atomic_ref<uint64_t>(flow->clock_offset).compare_exchange_strong(unset, 1);
        if (kind == FlowlogRecord::kNew) std::atomic_ref<uint8_t>(flow->new_logged).store(1, std::memory_order_release);
    }
    return 1;
}

nv_flowlog *nv_flowlog_init(const struct cJSON *) { return nullptr; }
nv_flowlog *nv_flowlog_init_config(const nv_flowlog_config *) { return nullptr; }
int nv_flowlog_add_backend(nv_flowlog *, const char *, const struct cJSON *) { return -1; }
void nv_flowlog_set_clock_domain(nv_flowlog *, int32_t) {}
int nv_flowlog_start(nv_flowlog *) { return -1; }
void nv_flowlog_stop(nv_flowlog *) {}
void nv_flowlog_cleanup(nv_flowlog *) {}

void nv_flowlog_set_instance(nv_flowlog *logger) { g_instance.store(logger, std::memory_order_release); }
nv_flowlog *nv_flowlog_get_instance(void) { return g_instance.load(std::memory_order_acquire); }

uint32_t nv_flowlog_get_update_interval_ms(const nv_flowlog *logger) {
    return logger == nullptr ? 0 : logger->owner->update_interval_ms;
}

int nv_flowlog_new_at(nv_flowlog *logger, struct nv_flow *flow, uint64_t time_ms, uint32_t worker_id) {
    FlowlogRecorder *r = owner_of(logger);
    return r == nullptr ? 0 : r->record(FlowlogRecord::kNew, flow, time_ms, 0, worker_id);
}

int nv_flowlog_update_at(nv_flowlog *logger, struct nv_flow *flow, uint64_t boundary_ms, uint32_t worker_id) {
    FlowlogRecorder *r = owner_of(logger);
    return r == nullptr ? 0 : r->record(FlowlogRecord::kUpdate, flow, boundary_ms, 0, worker_id);
}

int nv_flowlog_end_at(nv_flowlog *logger, struct nv_flow *flow, uint8_t end_reason, uint64_t end_ms,
                      uint32_t worker_id) {
    FlowlogRecorder *r = owner_of(logger);
    return r == nullptr ? 0 : r->record(FlowlogRecord::kEnd, flow, end_ms, end_reason, worker_id);
}

int nv_flowlog_live_clock_offset(int64_t *) { return 0; }
void nv_flowlog_reopen(nv_flowlog *) {}
void nv_flowlog_get_stats(const nv_flowlog *logger, nv_flowlog_stats *stats) {
    if (logger == nullptr || stats == nullptr) return;
    *stats = nv_flowlog_stats{};
}
