#pragma once

/* A flow log for tests: a real logger (capture clock, so record times are the times passed
 * in) whose only back end records what reaches it. records() waits until the logger thread
 * has written everything queued so far. A budget refuses records of a kind as a full ring
 * would; the overloaded form has a really full ring instead. */

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "nv/nv_flow.h"
#include "nv/nv_flowlog.h"
#include "nv/nv_flowlog_record.h"

struct FlowlogRecord {
    enum Kind { kNew, kUpdate, kEnd } kind;
    uint32_t flow_id;
    uint16_t src_port; /* client port */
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
    /* An easily overloaded logger: one ring of ring_size slots per producer, every write
     * taking write_delay_us, and no holding back of producers, so a burst fills the ring. */
    FlowlogRecorder(uint32_t ring_size, uint32_t write_delay_us);
    ~FlowlogRecorder(); /* stops and frees the logger; uninstalls it when it is the current instance */
    FlowlogRecorder(const FlowlogRecorder &) = delete;
    FlowlogRecorder &operator=(const FlowlogRecorder &) = delete;

    nv_flowlog *handle() { return handle_; }
    void install() { nv_flowlog_set_instance(handle_); }

    std::vector<FlowlogRecord> records() const;
    std::vector<FlowlogRecord> records_of(FlowlogRecord::Kind kind) const;
    /* The full records as the back end received them. */
    std::vector<nv_flowlog_record> full_records() const;
    void clear();

    /* How many more records of a kind are accepted before it refuses; -1 accepts all. */
    void set_budget(FlowlogRecord::Kind kind, int64_t remaining);
    uint64_t refusals(FlowlogRecord::Kind kind) const;

    /* The logger's UPDATE period; assigning changes it. */
    class Interval {
    public:
        explicit Interval(FlowlogRecorder *owner) : owner_(owner) {}
        Interval &operator=(uint32_t ms);
        operator uint32_t() const;

    private:
        FlowlogRecorder *owner_;
    } update_interval_ms{this};

    /* Called by the recording back end and the logger's admission gate. */
    void written(const nv_flowlog_record &record);
    bool admit(FlowlogRecord::Kind kind);

private:
    void wait_drained() const;

    void open(const nv_flowlog_config &config, bool pace);

    nv_flowlog *handle_;
    uint32_t write_delay_us_ = 0;
    mutable std::mutex mu_; /* guards records_ */
    std::deque<nv_flowlog_record> records_;
    /* Producers consult the budgets on every record; atomics keep them off the back end's lock. */
    std::atomic<int64_t> budget_[3] = {-1, -1, -1};
    std::atomic<uint64_t> refusals_[3] = {0, 0, 0};
};
