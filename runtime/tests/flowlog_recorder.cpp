/* The recording back end and the test logger built around it. */
#include "flowlog_recorder.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "flowlog/flowlog_internal.h"
#include "nv/nv_app_registry.h"

namespace {

constexpr uint64_t kMaxInFlight = 1024; /* below every ring's capacity */

int recorder_init(const struct cJSON *, void **state) {
    *state = nullptr; /* set to the recorder once the instance exists */
    return 0;
}

int recorder_write(const nv_flowlog_record *record, const nv_flowlog_names *, void *state) {
    if (state != nullptr) static_cast<FlowlogRecorder *>(state)->written(*record);
    return 0;
}

void recorder_destroy(void *) {}

const nv_backend_type kRecorderType = {
    "test_recorder", "records flow-log records for tests",
    nullptr,         recorder_init,
    recorder_write,  recorder_destroy,
    nullptr,         nullptr,
    nullptr,         nullptr,
    nullptr,
};

bool admit_gate(void *context, uint8_t type) {
    const auto kind = type == NV_FLOWLOG_NEW      ? FlowlogRecord::kNew
                      : type == NV_FLOWLOG_UPDATE ? FlowlogRecord::kUpdate
                                                  : FlowlogRecord::kEnd;
    return static_cast<FlowlogRecorder *>(context)->admit(kind);
}

FlowlogRecord summary(const nv_flowlog_record &r) {
    const auto kind = r.type == NV_FLOWLOG_NEW      ? FlowlogRecord::kNew
                      : r.type == NV_FLOWLOG_UPDATE ? FlowlogRecord::kUpdate
                                                    : FlowlogRecord::kEnd;
    return FlowlogRecord{kind,         r.flow_id,   r.src_port,           r.dst_port,           r.log_ts,
                         r.end_reason, r.worker_id, r.aggregate_bytes_in, r.aggregate_bytes_out};
}

} /* namespace */

/* Enough rings for every thread a test runs. */
FlowlogRecorder::FlowlogRecorder() { open(nv_flowlog_config{1, 2048, 64, 10, 0, -1, 7}, true); }

FlowlogRecorder::FlowlogRecorder(uint32_t ring_size, uint32_t write_delay_us) : write_delay_us_(write_delay_us) {
    open(nv_flowlog_config{1, ring_size, 64, 10, 0, -1, 7}, false);
}

void FlowlogRecorder::open(const nv_flowlog_config &config, bool pace) {
    handle_ = nv_flowlog_init_config(&config);
    if (handle_ == nullptr) std::abort();
    nv_flowlog_set_clock_domain(handle_, NV_FLOWLOG_CLOCK_CAPTURE);
    nv_backend_register(&kRecorderType);
    if (nv_flowlog_add_backend(handle_, kRecorderType.name, nullptr) != 0) std::abort();
    handle_->backends[0]->state = this;
    if (pace) flowlog_set_admit_for_test(handle_, admit_gate, this);
    nv_app_registry_init(64);
    if (nv_flowlog_start(handle_) != 0) std::abort();
}

FlowlogRecorder::~FlowlogRecorder() { nv_flowlog_cleanup(handle_); }

void FlowlogRecorder::wait_drained() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    nv_flowlog_stats s{};
    do {
        nv_flowlog_get_stats(handle_, &s);
        if (s.records_written + s.write_errors >= s.records_enqueued) return;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    } while (std::chrono::steady_clock::now() < deadline);
}

void FlowlogRecorder::written(const nv_flowlog_record &record) {
    if (write_delay_us_ != 0) std::this_thread::sleep_for(std::chrono::microseconds(write_delay_us_));
    std::lock_guard<std::mutex> lock(mu_);
    records_.push_back(record);
}

bool FlowlogRecorder::admit(FlowlogRecord::Kind kind) {
    int64_t left = budget_[kind].load();
    for (;;) {
        if (left < 0) break;
        if (left == 0) {
            ++refusals_[kind];
            return false;
        }
        if (budget_[kind].compare_exchange_weak(left, left - 1)) break;
    }
    /* Tests want every admitted record, not the logger's drop behaviour: hold producers back
     * while the logger thread is behind, well before any ring could fill. */
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        nv_flowlog_stats s{};
        nv_flowlog_get_stats(handle_, &s);
        if (s.records_enqueued < s.records_written + s.write_errors + kMaxInFlight) break;
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::yield();
    }
    return true;
}

std::vector<nv_flowlog_record> FlowlogRecorder::full_records() const {
    wait_drained();
    std::lock_guard<std::mutex> lock(mu_);
    return std::vector<nv_flowlog_record>(records_.begin(), records_.end());
}

std::vector<FlowlogRecord> FlowlogRecorder::records() const {
    std::vector<FlowlogRecord> out;
    for (const nv_flowlog_record &r : full_records()) out.push_back(summary(r));
    return out;
}

std::vector<FlowlogRecord> FlowlogRecorder::records_of(FlowlogRecord::Kind kind) const {
    std::vector<FlowlogRecord> out;
    for (const FlowlogRecord &r : records())
        if (r.kind == kind) out.push_back(r);
    return out;
}

void FlowlogRecorder::clear() {
    wait_drained();
    std::lock_guard<std::mutex> lock(mu_);
    records_.clear();
}

void FlowlogRecorder::set_budget(FlowlogRecord::Kind kind, int64_t remaining) { budget_[kind] = remaining; }

uint64_t FlowlogRecorder::refusals(FlowlogRecord::Kind kind) const { return refusals_[kind].load(); }

FlowlogRecorder::Interval &FlowlogRecorder::Interval::operator=(uint32_t ms) {
    owner_->handle_->config.update_interval_ms = ms;
    return *this;
}

FlowlogRecorder::Interval::operator uint32_t() const { return nv_flowlog_get_update_interval_ms(owner_->handle_); }
