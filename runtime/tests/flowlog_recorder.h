#pragma once

/* A flow log for tests: records NEW, UPDATE and END calls while installed as the current
 * instance, and can refuse records as a full queue would. */

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "nv/nv_flow.h"
#include "nv/nv_flowlog.h"

struct FlowlogRecord {
    enum Kind { kNew, kUpdate, kEnd } kind;
    uint32_t flow_id;
    uint16_t src_port;
    uint16_t dst_port;
    uint64_t time_ms;
    uint8_t reason; /* END only */
    uint32_t worker;
    uint64_t bytes_in;
    uint64_t bytes_out;
};

class FlowlogRecorder {
public:
    FlowlogRecorder();
    ~FlowlogRecorder(); /* uninstalls when it is the current instance */
    FlowlogRecorder(const FlowlogRecorder &) = delete;
    FlowlogRecorder &operator=(const FlowlogRecorder &) = delete;

    nv_flowlog *handle() { return handle_; }
    void install() { nv_flowlog_set_instance(handle_); }

    std::vector<FlowlogRecord> records() const;
    std::vector<FlowlogRecord> records_of(FlowlogRecord::Kind kind) const;
    void clear();

    /* How many more records of a kind are accepted before it refuses; -1 accepts all. */
    void set_budget(FlowlogRecord::Kind kind, int64_t remaining);
    uint64_t refusals(FlowlogRecord::Kind kind) const;

    uint32_t update_interval_ms = 0;

    /* Called by the producer functions. */
    int record(FlowlogRecord::Kind kind, nv_flow *flow, uint64_t time_ms, uint8_t reason, uint32_t worker);

private:
    nv_flowlog *handle_;
    mutable std::mutex mu_;
    std::vector<FlowlogRecord> records_;
    int64_t budget_[3] = {-1, -1, -1};
    uint64_t refusals_[3] = {0, 0, 0};
};
