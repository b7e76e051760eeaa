#pragma once

/* The logger object and the steps its files share. Only the flow-log sources and tests
 * include this. */

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <pthread.h>

#include "nv/nv_flow.h"
#include "nv/nv_flowlog.h"
#include "nv/nv_flowlog_backend.h"
#include "nv/nv_flowlog_record.h"
#include "nv/nv_ring.h"

/* Wall clock in ns as the logger thread sees it; tests may substitute their own. */
using flowlog_clock_fn = uint64_t (*)(void *context);
/* Test gate in front of every queueing: returns false to refuse the record as a full ring
 * would (counted as dropped). */
using flowlog_admit_fn = bool (*)(void *context, uint8_t type);

struct nv_flowlog {
    nv_flowlog_config config{};
    uint32_t clock_domain = NV_FLOWLOG_CLOCK_MONOTONIC;

    std::atomic<int64_t> offset_ms{0};
    std::atomic<uint8_t> offset_valid{0};

    nv_ring *rings = nullptr;
    std::atomic<uintptr_t> *ring_owners = nullptr;
    uint16_t ring_count = 0;
    std::atomic<uint8_t> claim_overflow{0};
    bool overflow_reported = false;
    uint64_t instance = 0;

    nv_flowlog_backend **backends = nullptr;
    size_t backend_count = 0;
    size_t backend_capacity = 0;

    pthread_t thread{};
    std::atomic<uint8_t> running{0};
    std::atomic<uint8_t> ready{0};
    std::atomic<int32_t> start_status{-1};
    std::atomic<uint8_t> reopen_request{0};
    int32_t app_slot = -1; /* the logger thread's registry reader slot */

    std::atomic<uint64_t> records_enqueued{0};
    std::atomic<uint64_t> records_dropped{0};
    std::atomic<uint64_t> records_written{0};
    std::atomic<uint64_t> write_errors{0};
    std::atomic<uint64_t> bytes_consumed{0};
    std::atomic<uint64_t> snapshots_dropped{0};
    std::atomic<uint64_t> dictionary_misses{0};
    std::atomic<uint64_t> group_truncations{0};
    std::atomic<uint64_t> clock_refreshes{0};
    std::atomic<uint64_t> clock_steps{0};
    /* refused records by kind (type - 1) and cause */
    std::atomic<uint64_t> drops[3][NV_FLOWLOG_DROP_CAUSES]{};
    /* the logger thread's memo of the last drop warning */
    uint64_t drops_reported[3][NV_FLOWLOG_DROP_CAUSES]{};
    uint64_t drop_report_ns = 0;

    flowlog_clock_fn clock = nullptr;
    void *clock_context = nullptr;
    flowlog_admit_fn admit = nullptr;
    void *admit_context = nullptr;
};

/* Ring slot size for one record behind the 8-byte entry header, in whole cache lines. */
constexpr uint32_t kFlowlogSlotBytes =
    static_cast<uint32_t>((sizeof(nv_flowlog_record) + NV_RING_SLOT_HEADER + 63) / 64 * 64);

/* Builds a record of the flow into out. With a logger, the flow's offset is latched from it
 * and an unreadable field snapshot is counted; without one, offset_ms is used as given. */
void flowlog_build_record(nv_flowlog_record *out, nv_flowlog *logger, const nv_flow *flow, uint8_t type,
                          uint8_t end_reason, uint64_t time_ms, uint32_t worker_id, int64_t offset_ms);
/* The offset a record of the flow uses now, latched into the flow when it has none. */
int64_t flowlog_select_offset(nv_flowlog *logger, const nv_flow *flow);
/* Cuts a label into a 32-byte field without splitting a UTF-8 character. */
void flowlog_copy_subscriber_label(char out[NV_FLOWLOG_LABEL_BYTES], const char *label, size_t label_bytes);

/* Wall-clock offset sampling and publishing (clock domain 0). */
bool flowlog_sample_realtime_offset_ms(int64_t *offset_ms);
/* false when the offset is out of the latchable range. */
bool flowlog_clock_bridge_publish(nv_flowlog *logger, int64_t offset_ms);

/* The logger thread's wall clock in ns. */
uint64_t flowlog_now_ns(const nv_flowlog *logger);
/* Reports a failure of backend (record may be null for a flush failure). */
void flowlog_report_backend_failure(nv_flowlog *logger, nv_flowlog_backend *backend, const nv_flowlog_record *record,
                                    bool allow_reopen);

/* Warns about records refused since the last warning: at most once per 30 s, or at once when
 * final (the logger is stopping). Logger thread only. */
void flowlog_report_drops(nv_flowlog *logger, bool final);

/* Test hooks. */
void flowlog_set_clock_for_test(nv_flowlog *logger, flowlog_clock_fn clock, void *context);
void flowlog_set_admit_for_test(nv_flowlog *logger, flowlog_admit_fn admit, void *context);

/* Appends a created back end (destroyed on failure): 0 or -1. */
int flowlog_append_backend(nv_flowlog *logger, nv_flowlog_backend *backend);
